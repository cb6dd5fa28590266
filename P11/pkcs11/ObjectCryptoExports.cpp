// The exported functions for objects and cryptographic operations. Those the module cannot serve
// yet answer as the functions that do no work.

#include <p11-kit/pkcs11.h>

#include "P11/pkcs11/ExportedCall.h"

using pkcs11::ExportedCall;

// The parameters are unnamed, so the template is neither read nor filled: its ulValueLen fields
// keep what the caller put there.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_GetAttributeValue");
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_SetAttributeValue");
}

// Records no search, so the two calls below do not depend on this one having run.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_FindObjectsInit");
}

// Neither the handle array nor the count is written; a caller must not take the count to mean that
// nothing was found.
CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
    return ExportedCall::refused("C_FindObjects");
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) { return ExportedCall::refused("C_FindObjectsFinal"); }

// The mechanism is not looked at, so every mechanism and key handle gets the same treatment.
CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_EncryptInit");
}

// A null output buffer, by convention a question about the length, is not told apart here, and the
// length stays as the caller set it.
CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_Encrypt");
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_DecryptInit");
}

CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_Decrypt");
}

CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return ExportedCall::refused("C_DigestInit"); }

CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_Digest");
}

// No running digest is kept between C_DigestInit and C_DigestFinal, so the bytes given here are
// dropped unread.
CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_DigestUpdate");
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DigestFinal");
}

CK_RV C_SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_SignInit");
}

CK_RV C_Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_Sign");
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return ExportedCall::refused("C_SignUpdate"); }

CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_SignFinal");
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_VerifyInit");
}

// The signature is never compared, so the answer says nothing about whether it is valid.
CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_Verify");
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_VerifyUpdate");
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_VerifyFinal");
}

// Creates no key: both handle outputs, public first and then private, keep their earlier values.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                        CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
    return ExportedCall::refused("C_GenerateKeyPair");
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return ExportedCall::refused("C_SeedRandom"); }

// Leaves the buffer as it was, so its contents must not be used as random bytes.
CK_RV C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) {
    return ExportedCall::refused("C_GenerateRandom");
}
