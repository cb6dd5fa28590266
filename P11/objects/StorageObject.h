#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Types.h"
#include "core/u1Array.h"
#include "core/u4Array.h"

namespace pkcs11 {

template <class Level>
class AttributeTable;

// The root of every PKCS#11 object of the module: the attributes all objects share, and the
// value readers, writers and comparisons that every class level applies to its own attributes.
// A request for an attribute travels from the most derived level down to this one, which ends
// the chain.
class StorageObject {
public:
    using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

    StorageObject();
    // Copies every member; the copy gets its own label bytes.
    StorageObject(const StorageObject& other);
    StorageObject& operator=(const StorageObject&) = delete;

    virtual ~StorageObject();
    virtual bool isEqual(const StorageObject* other) const;
    virtual bool compare(const CK_ATTRIBUTE& attribute) const;
    // objCreation is true while the object is built from a template, false for a later change.
    virtual void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation);
    virtual void getAttribute(CK_ATTRIBUTE& attribute) const;
    virtual void serialize(std::vector<core::u1>& to) const;
    virtual void deserialize(const std::vector<core::u1>& from, CK_ULONG& position);
    // Writes the attributes to the call trace while it is on.
    virtual void dump() const;

    CK_ULONG getClass() const;
    bool isToken() const;
    bool isPrivate() const;
    bool isModifiable() const;

    // Readers of an application's value: each refuses with CKR_ATTRIBUTE_VALUE_INVALID a value
    // it cannot take, and never reads through a null pointer or past ulValueLen.
    static CK_BBOOL readBBoolFromAttribute(const CK_ATTRIBUTE& attribute);
    static CK_ULONG readULongFromAttribute(const CK_ATTRIBUTE& attribute);
    static std::shared_ptr<core::u1Array> readDateFromAttribute(const CK_ATTRIBUTE& attribute);
    // Only the low 32 bits of ulValueLen count.
    static std::shared_ptr<core::u1Array> readU1ArrayFromAttribute(const CK_ATTRIBUTE& attribute);
    // The same, in an array whose bytes are wiped when it is released.
    static std::shared_ptr<core::u1Array> readSecretU1ArrayFromAttribute(const CK_ATTRIBUTE& attribute);
    // Whole 32-bit units only (ulValueLen / 4 of them), holding the bytes as given.
    static std::shared_ptr<core::u4Array> readU4ArrayFromAttribute(const CK_ATTRIBUTE& attribute);

    // Writers into an application's attribute, with the PKCS#11 length convention: no value
    // pointer asks for the length; a short buffer gets CK_UNAVAILABLE_INFORMATION and
    // CKR_BUFFER_TOO_SMALL; an absent array has length 0.
    static void putBBoolInAttribute(CK_ATTRIBUTE& attribute, CK_BBOOL stored);
    static void putULongInAttribute(CK_ATTRIBUTE& attribute, CK_ULONG stored);
    static void putU1ArrayInAttribute(CK_ATTRIBUTE& attribute, const core::u1Array* stored);
    static void putU4ArrayInAttribute(CK_ATTRIBUTE& attribute, const core::u4Array* stored);

    // Does a search template's value match the stored one. A value shorter than its kind, or a
    // null pointer with a length, matches nothing.
    static bool compareBBool(const CK_ATTRIBUTE& attribute, CK_BBOOL stored);
    static bool compareULong(const CK_ATTRIBUTE& attribute, CK_ULONG stored);
    static bool compareU1Array(const CK_ATTRIBUTE& attribute, const core::u1Array* stored);
    static bool compareU4Array(const CK_ATTRIBUTE& attribute, const core::u4Array* stored);

    // Only its low byte is kept: it leads the serialised form.
    core::u4 m_leadValue = 0;
    CK_ULONG m_class = CKO_DATA;
    CK_BBOOL m_token = CK_FALSE;
    CK_BBOOL m_private = CK_FALSE;
    CK_BBOOL m_modifiable = CK_TRUE;
    std::shared_ptr<core::u1Array> m_pLabel;
    // Set only when the object is read back from its serialised form.
    std::optional<Timestamp> m_timestamp;
    // The card file that holds the object, and whether that file is still to be created.
    std::string m_stFileName;
    bool m_fileCreation = false;

protected:
    // A copy of source, or the default object when there is none.
    explicit StorageObject(const StorageObject* source);

    static std::shared_ptr<core::u1Array> copyOf(const std::shared_ptr<core::u1Array>& source);
    static std::shared_ptr<core::u4Array> copyOf(const std::shared_ptr<core::u4Array>& source);

    // The trace's byte-buffer line for a byte string; when it is absent, the title followed by
    // "nullptr", or no line at all.
    static void dumpU1Array(const char* title, const std::shared_ptr<core::u1Array>& array);
    static void dumpU1ArrayIfPresent(const char* title, const std::shared_ptr<core::u1Array>& array);

private:
    static const AttributeTable<StorageObject>& rules();
    bool compareLabel(const CK_ATTRIBUTE& attribute) const;
};

}  // namespace pkcs11
