#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "P11/objects/StorageObject.h"
#include "P11/objects/Template.h"

namespace pkcs11 {

// Objects by handle, in ascending handle order.
using ObjectList = std::vector<std::pair<CK_OBJECT_HANDLE, std::shared_ptr<StorageObject>>>;

// One step of an object search, continuing where the last one stopped. Walks the objects while the
// count is below the maximum; skips those already returned and, without a login, the private ones;
// marks every other one as returned, and writes its handle at phObject[count] when it matches
// every attribute of the template (any object when there is no template).
void searchObjects(const ObjectList& objects, std::set<CK_OBJECT_HANDLE>& returned, bool userLoggedIn,
                   const Template* searchTemplate, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG maxObjectCount,
                   CK_ULONG_PTR pulObjectCount);

// C_GetAttributeValue on one object. A private object without a login: every length
// CK_UNAVAILABLE_INFORMATION, then CKR_USER_NOT_LOGGED_IN. Otherwise every attribute is read; each
// one that fails gets CK_UNAVAILABLE_INFORMATION, and the call answers the first failure when it is
// CKR_ATTRIBUTE_SENSITIVE, CKR_ATTRIBUTE_TYPE_INVALID or CKR_BUFFER_TOO_SMALL. Any other failure
// ends the call at once: a caller would otherwise take the lengths of the rest as read.
void readAttributes(const StorageObject& object, bool userLoggedIn, CK_ATTRIBUTE_PTR pTemplate,
                    CK_ULONG ulCount);

// C_SetAttributeValue on one object, as a change after creation: CKR_USER_NOT_LOGGED_IN for a
// private object without a login; then, when asked, CKR_ATTRIBUTE_READ_ONLY for an object that is
// not modifiable; the first refusal of an attribute ends the call, the attributes before it stay.
void writeAttributes(StorageObject& object, bool userLoggedIn, bool refuseUnmodifiable,
                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);

}  // namespace pkcs11
