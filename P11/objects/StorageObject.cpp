#include "P11/objects/StorageObject.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "P11/objects/AttributeTable.h"
#include "P11/objects/WipeOnRelease.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

constexpr CK_ULONG ULongSize = sizeof(CK_ULONG);
constexpr CK_ULONG BBoolSize = sizeof(CK_BBOOL);
constexpr CK_ULONG DateSize = sizeof(CK_DATE);

[[noreturn]] void refuseValue() { throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID); }

// The value must hold exactly size bytes.
const void* valueOfSize(const CK_ATTRIBUTE& attribute, CK_ULONG size) {
    if (attribute.ulValueLen != size || attribute.pValue == nullptr) {
        refuseValue();
    }
    return attribute.pValue;
}

// A byte string of any length, but never a length without bytes behind it.
template <class MakeArray>
std::shared_ptr<core::u1Array> readByteString(const CK_ATTRIBUTE& attribute, MakeArray makeArray) {
    if (attribute.pValue == nullptr && attribute.ulValueLen != 0) {
        refuseValue();
    }
    const core::u8 length = static_cast<core::u4>(attribute.ulValueLen);
    std::shared_ptr<core::u1Array> array = makeArray(length);
    if (length != 0) {
        std::memcpy(array->GetBuffer(), attribute.pValue, length);
    }
    return array;
}

void putBytes(CK_ATTRIBUTE& attribute, const void* stored, CK_ULONG size) {
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = size;
        return;
    }
    if (attribute.ulValueLen < size) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
    }
    if (size != 0) {
        std::memcpy(attribute.pValue, stored, size);
    }
    attribute.ulValueLen = size;
}

// A template value with a length but no bytes matches nothing.
bool hasBytesForLength(const CK_ATTRIBUTE& attribute) {
    return attribute.pValue != nullptr || attribute.ulValueLen == 0;
}

core::u8 currentTimeInWholeSeconds() { return static_cast<core::u8>(std::time(nullptr)) * 1000; }

}  // namespace

StorageObject::StorageObject() = default;

StorageObject::StorageObject(const StorageObject& other) : StorageObject(&other) {}

StorageObject::StorageObject(const StorageObject* source) {
    if (source == nullptr) {
        return;
    }
    m_leadValue = source->m_leadValue;
    m_class = source->m_class;
    m_token = source->m_token;
    m_private = source->m_private;
    m_modifiable = source->m_modifiable;
    m_pLabel = copyOf(source->m_pLabel);
    m_timestamp = source->m_timestamp;
    m_stFileName = source->m_stFileName;
    m_fileCreation = source->m_fileCreation;
}

StorageObject::~StorageObject() = default;

const AttributeTable<StorageObject>& StorageObject::rules() {
    using Rule = AttributeRule<StorageObject>;
    static const AttributeTable<StorageObject> table{
        Rule::ulong(CKA_CLASS, &StorageObject::m_class, AfterCreation::ReadOnly),
        Rule::bbool(CKA_TOKEN, &StorageObject::m_token, AfterCreation::ReadOnly),
        Rule::bbool(CKA_PRIVATE, &StorageObject::m_private, AfterCreation::ReadOnly),
        Rule::bytes(CKA_LABEL, &StorageObject::m_pLabel),
        Rule::bbool(CKA_MODIFIABLE, &StorageObject::m_modifiable, AfterCreation::ReadOnly),
    };
    return table;
}

bool StorageObject::isEqual(const StorageObject* other) const {
    return other != nullptr && other->m_class == m_class;
}

bool StorageObject::compare(const CK_ATTRIBUTE& attribute) const {
    if (attribute.type == CKA_LABEL) {
        return compareLabel(attribute);
    }
    return rules().compare(*this, attribute).value_or(false);
}

// Unlike other byte strings, an absent label matches nothing.
bool StorageObject::compareLabel(const CK_ATTRIBUTE& attribute) const {
    if (!m_pLabel || attribute.ulValueLen != m_pLabel->GetLength()) {
        return false;
    }
    return attribute.ulValueLen == 0 ||
           (attribute.pValue != nullptr &&
            std::memcmp(attribute.pValue, m_pLabel->GetBuffer(), attribute.ulValueLen) == 0);
}

void StorageObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    if (attribute.ulValueLen == 0) {
        return;
    }
    // The constructor fixes the class; a creation template may name it all the same.
    if (attribute.type == CKA_CLASS && objCreation) {
        return;
    }
    if (!rules().set(*this, attribute, objCreation)) {
        throw Pkcs11Exception(CKR_ATTRIBUTE_TYPE_INVALID);
    }
}

void StorageObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        throw Pkcs11Exception(CKR_ATTRIBUTE_TYPE_INVALID);
    }
}

void StorageObject::serialize(std::vector<core::u1>& to) const {
    core::Util::BBoolToVector(&to, static_cast<core::u1>(m_leadValue));
    core::Util::UInt64ToVector(&to, currentTimeInWholeSeconds());
    core::Util::UInt32Vector(&to, m_class);
    core::Util::BBoolToVector(&to, m_private);
    core::Util::BBoolToVector(&to, m_token);
    core::Util::BBoolToVector(&to, m_modifiable);
    core::Util::ByteArrayToVector(&to, m_pLabel.get());
}

void StorageObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    m_leadValue = core::Util::BBoolFromVector(from, &position);
    const auto sinceEpoch = static_cast<std::int64_t>(core::Util::UInt64FromVector(from, &position));
    m_timestamp = Timestamp(std::chrono::milliseconds(sinceEpoch));
    m_class = core::Util::UInt32FromVector(from, &position);
    m_private = core::Util::BBoolFromVector(from, &position);
    m_token = core::Util::BBoolFromVector(from, &position);
    m_modifiable = core::Util::BBoolFromVector(from, &position);
    m_pLabel = core::Util::ByteArrayFromVector(from, &position);
}

void StorageObject::dump() const {
    Log::log("MDFileName: %s", m_stFileName.c_str());
    Log::log("CKA_CLASS: %ld", static_cast<long>(m_class));
    Log::log("CKA_TOKEN: %ld", static_cast<long>(m_token));
    Log::log("CKA_PRIVATE: %ld", static_cast<long>(m_private));
    Log::log("CKA_MODIFIABLE: %ld", static_cast<long>(m_modifiable));
    dumpU1Array("CKA_LABEL: ", m_pLabel);
}

CK_ULONG StorageObject::getClass() const { return m_class; }

bool StorageObject::isToken() const { return m_token == CK_TRUE; }

bool StorageObject::isPrivate() const { return m_private == CK_TRUE; }

bool StorageObject::isModifiable() const { return m_modifiable == CK_TRUE; }

CK_BBOOL StorageObject::readBBoolFromAttribute(const CK_ATTRIBUTE& attribute) {
    const CK_BBOOL flag = *static_cast<const CK_BBOOL*>(valueOfSize(attribute, BBoolSize));
    if (flag != CK_FALSE && flag != CK_TRUE) {
        refuseValue();
    }
    return flag;
}

CK_ULONG StorageObject::readULongFromAttribute(const CK_ATTRIBUTE& attribute) {
    CK_ULONG number = 0;
    std::memcpy(&number, valueOfSize(attribute, ULongSize), ULongSize);
    return number;
}

std::shared_ptr<core::u1Array> StorageObject::readDateFromAttribute(const CK_ATTRIBUTE& attribute) {
    valueOfSize(attribute, DateSize);
    return readU1ArrayFromAttribute(attribute);
}

std::shared_ptr<core::u1Array> StorageObject::readU1ArrayFromAttribute(const CK_ATTRIBUTE& attribute) {
    return readByteString(attribute, [](core::u8 length) { return std::make_shared<core::u1Array>(length); });
}

std::shared_ptr<core::u1Array> StorageObject::readSecretU1ArrayFromAttribute(const CK_ATTRIBUTE& attribute) {
    return readByteString(attribute, WipeOnRelease::makeArray);
}

std::shared_ptr<core::u4Array> StorageObject::readU4ArrayFromAttribute(const CK_ATTRIBUTE& attribute) {
    if (attribute.pValue == nullptr && attribute.ulValueLen != 0) {
        refuseValue();
    }
    const core::u8 units = attribute.ulValueLen / 4;
    if (units > static_cast<core::u8>(std::numeric_limits<core::s4>::max())) {
        refuseValue();
    }
    auto array = std::make_shared<core::u4Array>(static_cast<core::s4>(units));
    if (units != 0) {
        std::memcpy(array->GetBuffer(), attribute.pValue, units * 4);
    }
    return array;
}

void StorageObject::putBBoolInAttribute(CK_ATTRIBUTE& attribute, CK_BBOOL stored) {
    putBytes(attribute, &stored, BBoolSize);
}

void StorageObject::putULongInAttribute(CK_ATTRIBUTE& attribute, CK_ULONG stored) {
    putBytes(attribute, &stored, ULongSize);
}

void StorageObject::putU1ArrayInAttribute(CK_ATTRIBUTE& attribute, const core::u1Array* stored) {
    if (stored == nullptr) {
        putBytes(attribute, nullptr, 0);
        return;
    }
    putBytes(attribute, stored->GetBuffer(), stored->GetLength());
}

void StorageObject::putU4ArrayInAttribute(CK_ATTRIBUTE& attribute, const core::u4Array* stored) {
    if (stored == nullptr) {
        putBytes(attribute, nullptr, 0);
        return;
    }
    putBytes(attribute, stored->GetBuffer(), 4 * static_cast<CK_ULONG>(stored->GetLength()));
}

bool StorageObject::compareBBool(const CK_ATTRIBUTE& attribute, CK_BBOOL stored) {
    return attribute.pValue != nullptr && attribute.ulValueLen >= BBoolSize &&
           *static_cast<const CK_BBOOL*>(attribute.pValue) == stored;
}

bool StorageObject::compareULong(const CK_ATTRIBUTE& attribute, CK_ULONG stored) {
    return attribute.pValue != nullptr && attribute.ulValueLen >= ULongSize &&
           std::memcmp(attribute.pValue, &stored, ULongSize) == 0;
}

bool StorageObject::compareU1Array(const CK_ATTRIBUTE& attribute, const core::u1Array* stored) {
    return hasBytesForLength(attribute) &&
           core::Util::compareU1Arrays(stored, attribute.pValue, attribute.ulValueLen);
}

bool StorageObject::compareU4Array(const CK_ATTRIBUTE& attribute, const core::u4Array* stored) {
    return hasBytesForLength(attribute) &&
           core::Util::compareU4Arrays(stored, attribute.pValue, attribute.ulValueLen);
}

void StorageObject::dumpU1Array(const char* title, const std::shared_ptr<core::u1Array>& array) {
    if (array) {
        dumpU1ArrayIfPresent(title, array);
    } else {
        Log::log("%snullptr", title);
    }
}

void StorageObject::dumpU1ArrayIfPresent(const char* title, const std::shared_ptr<core::u1Array>& array) {
    if (array) {
        Log::logCK_UTF8CHAR_PTR(title, array->GetBuffer(), array->GetLength());
    }
}

std::shared_ptr<core::u1Array> StorageObject::copyOf(const std::shared_ptr<core::u1Array>& source) {
    return source ? std::make_shared<core::u1Array>(*source) : nullptr;
}

std::shared_ptr<core::u4Array> StorageObject::copyOf(const std::shared_ptr<core::u4Array>& source) {
    return source ? std::make_shared<core::u4Array>(*source) : nullptr;
}

}  // namespace pkcs11
