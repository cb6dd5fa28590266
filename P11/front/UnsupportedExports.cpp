// The exported functions that do no work. They take no lock and ignore their arguments.

#include <p11-kit/pkcs11.h>

#include "P11/front/ExportedCall.h"

using pkcs11::ExportedCall;

// Refused whatever the state: no lock, no trace, no initialisation test.
CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Returns the code directly, as C_CreateObject does, while the functions below get their answer
// from ExportedCall::refused.
CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return CKR_FUNCTION_NOT_SUPPORTED; }

// The name passed to refused is a plain literal that nothing ties to the function, so a copied or
// renamed function needs its string changed by hand. What refused returns goes to the caller
// unaltered.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return ExportedCall::refused("C_GetFunctionStatus"); }

CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return ExportedCall::refused("C_CancelFunction"); }

// Nothing is written through the length pointer, so a caller that asks for the size with a null
// buffer has to go by the return code and not by its own variable.
CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_GetOperationState");
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_SetOperationState");
}

CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                CK_ULONG_PTR) {
    return ExportedCall::refused("C_WrapKey");
}

// No object comes into being, and the handle variable behind the last pointer keeps what the
// caller had in it.
CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                  CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return ExportedCall::refused("C_UnwrapKey");
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
    return ExportedCall::refused("C_DeriveKey");
}

// No recovery operation is started in the session. C_VerifyRecover refuses by itself and does not
// test whether this call came first.
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_VerifyRecoverInit");
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_VerifyRecover");
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DigestEncryptUpdate");
}

// The input reaches neither the decryption nor the digest, so a refused call moves neither of them
// forward.
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DecryptDigestUpdate");
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_SignEncryptUpdate");
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DecryptVerifyUpdate");
}

// The template is not read, so a malformed one gets the same answer as a good one.
CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return ExportedCall::refused("C_GenerateKey");
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return ExportedCall::refused("C_SignRecoverInit");
}

CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_SignRecover");
}

CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
    return ExportedCall::refused("C_CopyObject");
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) {
    return ExportedCall::refused("C_GetObjectSize");
}

// Both later steps of a multi-part encryption, this one and C_EncryptFinal, are refused, so data
// cannot be passed in pieces.
CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_EncryptUpdate");
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_EncryptFinal");
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DecryptUpdate");
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_DecryptFinal");
}

// The key handle is not looked up: an unknown handle and a valid one get the same answer.
CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return ExportedCall::refused("C_DigestKey"); }
