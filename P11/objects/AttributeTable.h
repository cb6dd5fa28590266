#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "P11/objects/StorageObject.h"
#include "core/Pkcs11Exception.h"
#include "core/u1Array.h"
#include "core/u4Array.h"

namespace pkcs11 {

// What may still be written to an attribute once its object exists.
enum class AfterCreation {
    Writable,
    ReadOnly,
    // A flag that can only be cleared: any first byte other than 0 is refused.
    ClearOnly,
    // A flag that cannot be raised: a first byte of 1 is refused.
    NotRaised,
};

// How a byte-string attribute takes its value from the application.
enum class ByteStringKind {
    Plain,
    // Exactly the 8 bytes of a CK_DATE.
    Date,
    // Key material, wiped when it is replaced or released.
    Secret,
};

template <class Level>
struct ULongField {
    CK_ULONG Level::*member;
};

template <class Level>
struct BBoolField {
    CK_BBOOL Level::*member;
};

template <class Level>
struct ByteStringField {
    std::shared_ptr<core::u1Array> Level::*member;
    ByteStringKind kind;
};

template <class Level>
struct U4ArrayField {
    std::shared_ptr<core::u4Array> Level::*member;
};

// One attribute that a class level holds: its type, the member that stores it and whether it
// may change after creation.
template <class Level>
struct AttributeRule {
    using Field =
        std::variant<ULongField<Level>, BBoolField<Level>, ByteStringField<Level>, U4ArrayField<Level>>;

    static AttributeRule ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG Level::*member,
                               AfterCreation change = AfterCreation::Writable) {
        return {type, ULongField<Level>{member}, change};
    }
    static AttributeRule bbool(CK_ATTRIBUTE_TYPE type, CK_BBOOL Level::*member,
                               AfterCreation change = AfterCreation::Writable) {
        return {type, BBoolField<Level>{member}, change};
    }
    static AttributeRule bytes(CK_ATTRIBUTE_TYPE type, std::shared_ptr<core::u1Array> Level::*member,
                               AfterCreation change = AfterCreation::Writable) {
        return {type, ByteStringField<Level>{member, ByteStringKind::Plain}, change};
    }
    static AttributeRule date(CK_ATTRIBUTE_TYPE type, std::shared_ptr<core::u1Array> Level::*member) {
        return {type, ByteStringField<Level>{member, ByteStringKind::Date}, AfterCreation::Writable};
    }
    static AttributeRule secret(CK_ATTRIBUTE_TYPE type, std::shared_ptr<core::u1Array> Level::*member) {
        return {type, ByteStringField<Level>{member, ByteStringKind::Secret}, AfterCreation::ReadOnly};
    }
    static AttributeRule u4Array(CK_ATTRIBUTE_TYPE type, std::shared_ptr<core::u4Array> Level::*member) {
        return {type, U4ArrayField<Level>{member}, AfterCreation::Writable};
    }

    CK_ATTRIBUTE_TYPE type;
    Field field;
    AfterCreation change;
};

// The attributes of one class level, and the one place where reading, writing, comparing and
// the after-creation rules are applied to them. Every answer says whether the attribute is this
// level's at all, so that the level can hand the others to its base.
template <class Level>
class AttributeTable {
public:
    AttributeTable(std::initializer_list<AttributeRule<Level>> rules) : rules_(rules) {}

    // Refuses with CKR_ATTRIBUTE_READ_ONLY a change after creation that the rule forbids.
    void checkChange(const CK_ATTRIBUTE& attribute, bool objCreation) const {
        const AttributeRule<Level>* rule = find(attribute.type);
        if (rule != nullptr && !objCreation) {
            refuseChange(rule->change, attribute);
        }
    }

    static void refuseChange(AfterCreation change, const CK_ATTRIBUTE& attribute) {
        bool refused = false;
        switch (change) {
            case AfterCreation::Writable:
                break;
            case AfterCreation::ReadOnly:
                refused = true;
                break;
            case AfterCreation::ClearOnly:
                refused = firstByte(attribute).value_or(0) != 0;
                break;
            case AfterCreation::NotRaised:
                refused = firstByte(attribute) == CK_BYTE{1};
                break;
        }
        if (refused) {
            throw Pkcs11Exception(CKR_ATTRIBUTE_READ_ONLY);
        }
    }

    // Checks the change, then reads and stores the value. False when the type is not this level's.
    bool set(Level& object, const CK_ATTRIBUTE& attribute, bool objCreation) const {
        checkChange(attribute, objCreation);
        return store(object, attribute);
    }

    // Reads and stores the value without the after-creation test.
    bool store(Level& object, const CK_ATTRIBUTE& attribute) const {
        const AttributeRule<Level>* rule = find(attribute.type);
        if (rule == nullptr) {
            return false;
        }
        std::visit([&](const auto& field) { storeField(object, field, attribute); }, rule->field);
        return true;
    }

    bool get(const Level& object, CK_ATTRIBUTE& attribute) const {
        const AttributeRule<Level>* rule = find(attribute.type);
        if (rule == nullptr) {
            return false;
        }
        std::visit([&](const auto& field) { putField(object, field, attribute); }, rule->field);
        return true;
    }

    // No answer when the type is not this level's.
    std::optional<bool> compare(const Level& object, const CK_ATTRIBUTE& attribute) const {
        const AttributeRule<Level>* rule = find(attribute.type);
        if (rule == nullptr) {
            return std::nullopt;
        }
        return std::visit([&](const auto& field) { return matchesField(object, field, attribute); },
                          rule->field);
    }

private:
    const AttributeRule<Level>* find(CK_ATTRIBUTE_TYPE type) const {
        const auto it = std::find_if(rules_.begin(), rules_.end(),
                                     [type](const AttributeRule<Level>& rule) { return rule.type == type; });
        return it == rules_.end() ? nullptr : &*it;
    }

    // A value without bytes has no first byte to test.
    static std::optional<CK_BYTE> firstByte(const CK_ATTRIBUTE& attribute) {
        if (attribute.ulValueLen == 0) {
            return std::nullopt;
        }
        if (attribute.pValue == nullptr) {
            throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        return *static_cast<const CK_BYTE*>(attribute.pValue);
    }

    static void storeField(Level& object, const ULongField<Level>& field, const CK_ATTRIBUTE& attribute) {
        object.*field.member = StorageObject::readULongFromAttribute(attribute);
    }
    static void storeField(Level& object, const BBoolField<Level>& field, const CK_ATTRIBUTE& attribute) {
        object.*field.member = StorageObject::readBBoolFromAttribute(attribute);
    }
    static void storeField(Level& object, const ByteStringField<Level>& field,
                           const CK_ATTRIBUTE& attribute) {
        switch (field.kind) {
            case ByteStringKind::Plain:
                object.*field.member = StorageObject::readU1ArrayFromAttribute(attribute);
                break;
            case ByteStringKind::Date:
                object.*field.member = StorageObject::readDateFromAttribute(attribute);
                break;
            case ByteStringKind::Secret:
                object.*field.member = StorageObject::readSecretU1ArrayFromAttribute(attribute);
                break;
        }
    }
    static void storeField(Level& object, const U4ArrayField<Level>& field, const CK_ATTRIBUTE& attribute) {
        object.*field.member = StorageObject::readU4ArrayFromAttribute(attribute);
    }

    static void putField(const Level& object, const ULongField<Level>& field, CK_ATTRIBUTE& attribute) {
        StorageObject::putULongInAttribute(attribute, object.*field.member);
    }
    static void putField(const Level& object, const BBoolField<Level>& field, CK_ATTRIBUTE& attribute) {
        StorageObject::putBBoolInAttribute(attribute, object.*field.member);
    }
    static void putField(const Level& object, const ByteStringField<Level>& field, CK_ATTRIBUTE& attribute) {
        StorageObject::putU1ArrayInAttribute(attribute, (object.*field.member).get());
    }
    static void putField(const Level& object, const U4ArrayField<Level>& field, CK_ATTRIBUTE& attribute) {
        StorageObject::putU4ArrayInAttribute(attribute, (object.*field.member).get());
    }

    static bool matchesField(const Level& object, const ULongField<Level>& field,
                             const CK_ATTRIBUTE& attribute) {
        return StorageObject::compareULong(attribute, object.*field.member);
    }
    static bool matchesField(const Level& object, const BBoolField<Level>& field,
                             const CK_ATTRIBUTE& attribute) {
        return StorageObject::compareBBool(attribute, object.*field.member);
    }
    static bool matchesField(const Level& object, const ByteStringField<Level>& field,
                             const CK_ATTRIBUTE& attribute) {
        return StorageObject::compareU1Array(attribute, (object.*field.member).get());
    }
    static bool matchesField(const Level& object, const U4ArrayField<Level>& field,
                             const CK_ATTRIBUTE& attribute) {
        return StorageObject::compareU4Array(attribute, (object.*field.member).get());
    }

    std::vector<AttributeRule<Level>> rules_;
};

}  // namespace pkcs11
