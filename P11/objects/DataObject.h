/*
 * Declares an object made of three byte strings, which overrides the StorageObject methods to add
 * them to attribute access, serialising and dumping.
 */
#pragma once

#include "P11/objects/StorageObject.h"

namespace pkcs11 {

// A generic data object.
class DataObject : public StorageObject {
public:
    DataObject();

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    // The serialised order comes from dataByteStrings in the source file, not from the order here.
    std::shared_ptr<core::u1Array> m_pApplication;
    std::shared_ptr<core::u1Array> m_pObjectId;
    std::shared_ptr<core::u1Array> m_pValue;

private:
    static const AttributeTable<DataObject>& rules();
};

}  // namespace pkcs11
