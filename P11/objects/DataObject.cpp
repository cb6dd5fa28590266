/*
 * Stores a data object as three optional byte strings and offers them as attributes and in
 * serialised form. Attribute calls try this level's table first and fall back to StorageObject,
 * while serialize and deserialize walk one shared member list, which keeps their order equal.
 */
#include "P11/objects/DataObject.h"

#include <array>

#include "P11/objects/AttributeTable.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// The byte strings this level adds to the serialised form, in order.
constexpr std::array<std::shared_ptr<core::u1Array> DataObject::*, 3> dataByteStrings{
    &DataObject::m_pApplication, &DataObject::m_pObjectId, &DataObject::m_pValue};

}  // namespace

DataObject::DataObject() = default;

const AttributeTable<DataObject>& DataObject::rules() {
    using Self = DataObject;
    using Rule = AttributeRule<Self>;
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_APPLICATION, &Self::m_pApplication),
        Rule::bytes(CKA_OBJECT_ID, &Self::m_pObjectId),
        Rule::bytes(CKA_VALUE, &Self::m_pValue),
    };
    return table;
}

bool DataObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : StorageObject::compare(attribute);
}

void DataObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    // An empty value is dropped before any lookup, so it neither clears a stored string nor raises
    // an error for an unknown type.
    if (attribute.ulValueLen == 0) {
        return;
    }
    if (!rules().set(*this, attribute, objCreation)) {
        StorageObject::setAttribute(attribute, objCreation);
    }
}

void DataObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        StorageObject::getAttribute(attribute);
    }
}

void DataObject::serialize(std::vector<core::u1>& to) const {
    StorageObject::serialize(to);
    for (const auto member : dataByteStrings) {
        // A string that was not set is passed as a null pointer, so that each member still has its
        // turn in the layout.
        core::Util::ByteArrayToVector(&to, (this->*member).get());
    }
}

void DataObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    // The base must read first: it moves position past its own part, to where the first string
    // begins.
    StorageObject::deserialize(from, position);
    for (const auto member : dataByteStrings) {
        this->*member = core::Util::ByteArrayFromVector(from, &position);
    }
}

void DataObject::dump() const {
    StorageObject::dump();
    dumpU1ArrayIfPresent("CKA_APPLICATION: ", m_pApplication);
    dumpU1ArrayIfPresent("CKA_OBJECT_ID: ", m_pObjectId);
    dumpU1ArrayIfPresent("CKA_VALUE: ", m_pValue);
}

}  // namespace pkcs11
