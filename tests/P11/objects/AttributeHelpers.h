#pragma once

#include <p11-kit/pkcs11.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "P11/objects/CertificateObject.h"
#include "P11/objects/DataObject.h"
#include "P11/objects/KeyObject.h"
#include "P11/objects/Pkcs11ObjectKeyPublic.h"
#include "P11/objects/Pkcs11ObjectKeyPublicRSA.h"
#include "P11/objects/PrivateKeyObject.h"
#include "P11/objects/RSAPrivateKeyObject.h"
#include "P11/objects/StorageObject.h"
#include "P11/objects/X509PubKeyCertObject.h"
#include "core/Pkcs11Exception.h"

// Building attribute values and reading attributes back the way an application does.
namespace p11test {

using Bytes = std::vector<CK_BYTE>;

inline Bytes ulongBytes(CK_ULONG number) {
    Bytes bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

inline Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes repeated(CK_BYTE byte, std::size_t length) { return Bytes(length, byte); }

// An application's value: its bytes, or a null pointer that claims a length.
struct Value {
    CK_ATTRIBUTE_TYPE type;
    Bytes bytes;
    std::optional<CK_ULONG> nullWithLength;

    CK_ATTRIBUTE attribute() const {
        if (nullWithLength) {
            return {type, nullptr, *nullWithLength};
        }
        return {type, bytes.empty() ? nullptr : const_cast<CK_BYTE*>(bytes.data()), bytes.size()};
    }
};

inline Value of(CK_ATTRIBUTE_TYPE type, Bytes bytes) { return {type, std::move(bytes), std::nullopt}; }
inline Value nullValue(CK_ATTRIBUTE_TYPE type, CK_ULONG length) { return {type, {}, length}; }

// The return value the module would hand back for the call.
inline CK_RV rvOf(const std::function<void()>& call) {
    try {
        call();
        return CKR_OK;
    } catch (const pkcs11::Pkcs11Exception& failure) {
        return failure.getError();
    }
}

inline CK_RV setValue(pkcs11::StorageObject& object, const Value& value, bool objCreation) {
    const CK_ATTRIBUTE attribute = value.attribute();
    return rvOf([&] { object.setAttribute(attribute, objCreation); });
}

struct Read {
    CK_RV rv;
    CK_ULONG length;
    Bytes bytes;

    bool operator==(const Read& other) const {
        return rv == other.rv && length == other.length && bytes == other.bytes;
    }
};

// The two-call read: the length first, then the value into a buffer of that length.
inline Read readAttribute(const pkcs11::StorageObject& object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE query{type, nullptr, 0};
    CK_RV rv = rvOf([&] { object.getAttribute(query); });
    if (rv != CKR_OK || query.ulValueLen == 0) {
        return {rv, query.ulValueLen, {}};
    }
    Bytes buffer(query.ulValueLen);
    CK_ATTRIBUTE attribute{type, buffer.data(), buffer.size()};
    rv = rvOf([&] { object.getAttribute(attribute); });
    buffer.resize(rv == CKR_OK ? attribute.ulValueLen : 0);
    return {rv, attribute.ulValueLen, buffer};
}

inline CK_ULONG readULong(const pkcs11::StorageObject& object, CK_ATTRIBUTE_TYPE type) {
    const Read read = readAttribute(object, type);
    CK_ULONG number = 0;
    if (read.rv == CKR_OK && read.bytes.size() == sizeof number) {
        std::memcpy(&number, read.bytes.data(), sizeof number);
    }
    return number;
}

// The serialised form without its time, the one part that differs between two objects
// serialised one after the other.
inline std::vector<core::u1> serialisedWithoutTime(const pkcs11::StorageObject& object) {
    std::vector<core::u1> bytes;
    object.serialize(bytes);
    bytes.erase(bytes.begin() + 1, bytes.begin() + 9);
    return bytes;
}

inline std::shared_ptr<core::u1Array> arrayOf(const Bytes& bytes) {
    return std::make_shared<core::u1Array>(bytes);
}

// Every class of object, by name, for cases that hold for all of them.
using Factory = std::function<std::unique_ptr<pkcs11::StorageObject>()>;

template <class Object>
Factory make() {
    return [] { return std::make_unique<Object>(); };
}

inline const std::vector<std::pair<std::string, Factory>>& everyClass() {
    static const std::vector<std::pair<std::string, Factory>> classes{
        {"StorageObject", make<pkcs11::StorageObject>()},
        {"CertificateObject", make<pkcs11::CertificateObject>()},
        {"X509PubKeyCertObject", make<pkcs11::X509PubKeyCertObject>()},
        {"DataObject", make<pkcs11::DataObject>()},
        {"KeyObject", make<pkcs11::KeyObject>()},
        {"PrivateKeyObject", make<pkcs11::PrivateKeyObject>()},
        {"RSAPrivateKeyObject", make<pkcs11::RSAPrivateKeyObject>()},
        {"Pkcs11ObjectKeyPublic", make<pkcs11::Pkcs11ObjectKeyPublic>()},
        {"Pkcs11ObjectKeyPublicRSA", make<pkcs11::Pkcs11ObjectKeyPublicRSA>()},
    };
    return classes;
}

}  // namespace p11test
