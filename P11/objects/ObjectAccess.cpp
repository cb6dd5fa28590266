/*
 * Searches objects by template and reads or writes the attributes of one object, with the login
 * rule for private objects applied first. Matching and the rules of single attributes are left to
 * the object's own virtual compare, getAttribute and setAttribute. A search keeps its progress in
 * the caller's hands, in the set of returned handles and the running count, so that it can go on
 * over several calls.
 */
#include "P11/objects/ObjectAccess.h"

#include <algorithm>
#include <optional>

#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

bool matches(const StorageObject& object, const Template* searchTemplate) {
    if (searchTemplate == nullptr) {
        return true;
    }
    const std::vector<CK_ATTRIBUTE>& attributes = searchTemplate->getAttributes();
    // An empty template matches every object, as all_of is true for an empty range.
    return std::all_of(attributes.begin(), attributes.end(),
                       [&object](const CK_ATTRIBUTE& attribute) { return object.compare(attribute); });
}

bool answersAfterTheRest(CK_RV rv) {
    return rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL;
}

}  // namespace

void searchObjects(const ObjectList& objects, std::set<CK_OBJECT_HANDLE>& returned, bool userLoggedIn,
                   const Template* searchTemplate, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG maxObjectCount,
                   CK_ULONG_PTR pulObjectCount) {
    for (const auto& [handle, object] : objects) {
        if (*pulObjectCount >= maxObjectCount) {
            return;
        }
        if (returned.count(handle) != 0 || (object->isPrivate() && !userLoggedIn)) {
            continue;
        }
        // Marked before the test, so an object that does not match is not examined again either.
        // With a maximum of 2 and three matches, the third stays unmarked, and the next call, with
        // the count back at 0, finds it. A private object skipped above also stays unmarked and
        // can turn up after a login.
        returned.insert(handle);
        if (matches(*object, searchTemplate)) {
            phObject[(*pulObjectCount)++] = handle;
        }
    }
}

void readAttributes(const StorageObject& object, bool userLoggedIn, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulCount) {
    if (object.isPrivate() && !userLoggedIn) {
        for (CK_ULONG index = 0; index < ulCount; ++index) {
            pTemplate[index].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        }
        throw Pkcs11Exception(CKR_USER_NOT_LOGGED_IN);
    }
    std::optional<CK_RV> firstFailure;
    for (CK_ULONG index = 0; index < ulCount; ++index) {
        try {
            object.getAttribute(pTemplate[index]);
        } catch (const Pkcs11Exception& e) {
            pTemplate[index].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            // A failure outside these three codes wins even over one remembered from an earlier
            // attribute.
            if (!answersAfterTheRest(e.getError())) {
                throw;
            }
            if (!firstFailure) {
                firstFailure = e.getError();
            }
        }
    }
    if (firstFailure) {
        throw Pkcs11Exception(*firstFailure);
    }
}

void writeAttributes(StorageObject& object, bool userLoggedIn, bool refuseUnmodifiable,
                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    if (object.isPrivate() && !userLoggedIn) {
        throw Pkcs11Exception(CKR_USER_NOT_LOGGED_IN);
    }
    if (refuseUnmodifiable && !object.isModifiable()) {
        throw Pkcs11Exception(CKR_ATTRIBUTE_READ_ONLY);
    }
    for (CK_ULONG index = 0; index < ulCount; ++index) {
        object.setAttribute(pTemplate[index], false);
    }
}

}  // namespace pkcs11
