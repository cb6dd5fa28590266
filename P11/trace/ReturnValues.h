#pragma once

#include <p11-kit/pkcs11.h>

// The PKCS#11 return values this module names, in ascending order, each with its description.
// Expands X(code, description) once per value, so the trace's name table and the descriptions
// table of pkcs11::Rv are built from this one list. The two descriptions with an underscore
// are printed so by design.
#define QUILLORA_RETURN_VALUES(X)                                               \
    X(CKR_OK, "OK")                                                             \
    X(CKR_CANCEL, "CANCEL")                                                     \
    X(CKR_HOST_MEMORY, "HOST MEMORY")                                           \
    X(CKR_SLOT_ID_INVALID, "SLOT ID INVALID")                                   \
    X(CKR_GENERAL_ERROR, "GENERAL ERROR")                                       \
    X(CKR_FUNCTION_FAILED, "FUNCTION FAILED")                                   \
    X(CKR_ARGUMENTS_BAD, "ARGUMENTS BAD")                                       \
    X(CKR_NO_EVENT, "NO EVENT")                                                 \
    X(CKR_NEED_TO_CREATE_THREADS, "NEED TO CREATE THREADS")                     \
    X(CKR_CANT_LOCK, "CANT LOCK")                                               \
    X(CKR_ATTRIBUTE_READ_ONLY, "ATTRIBUTE READ_ONLY")                           \
    X(CKR_ATTRIBUTE_SENSITIVE, "ATTRIBUTE SENSITIVE")                           \
    X(CKR_ATTRIBUTE_TYPE_INVALID, "ATTRIBUTE TYPE INVALID")                     \
    X(CKR_ATTRIBUTE_VALUE_INVALID, "ATTRIBUTE VALUE INVALID")                   \
    X(CKR_DATA_INVALID, "DATA INVALID")                                         \
    X(CKR_DATA_LEN_RANGE, "DATA LEN RANGE")                                     \
    X(CKR_DEVICE_ERROR, "DEVICE ERROR")                                         \
    X(CKR_DEVICE_MEMORY, "DEVICE MEMORY")                                       \
    X(CKR_DEVICE_REMOVED, "DEVICE REMOVED")                                     \
    X(CKR_ENCRYPTED_DATA_INVALID, "ENCRYPTED DATA INVALID")                     \
    X(CKR_ENCRYPTED_DATA_LEN_RANGE, "ENCRYPTED DATA LEN RANGE")                 \
    X(CKR_FUNCTION_CANCELED, "FUNCTION CANCELED")                               \
    X(CKR_FUNCTION_NOT_PARALLEL, "FUNCTION NOT PARALLEL")                       \
    X(CKR_FUNCTION_NOT_SUPPORTED, "FUNCTION NOT SUPPORTED")                     \
    X(CKR_KEY_HANDLE_INVALID, "KEY HANDLE INVALID")                             \
    X(CKR_KEY_SIZE_RANGE, "KEY SIZE RANGE")                                     \
    X(CKR_KEY_TYPE_INCONSISTENT, "KEY TYPE INCONSISTENT")                       \
    X(CKR_KEY_NOT_NEEDED, "KEY NOT NEEDED")                                     \
    X(CKR_KEY_CHANGED, "KEY CHANGED")                                           \
    X(CKR_KEY_NEEDED, "KEY NEEDED")                                             \
    X(CKR_KEY_INDIGESTIBLE, "KEY INDIGESTIBLE")                                 \
    X(CKR_KEY_FUNCTION_NOT_PERMITTED, "KEY FUNCTION NOT PERMITTED")             \
    X(CKR_KEY_NOT_WRAPPABLE, "KEY NOT WRAPPABLE")                               \
    X(CKR_KEY_UNEXTRACTABLE, "KEY UNEXTRACTABLE")                               \
    X(CKR_MECHANISM_INVALID, "MECHANISM INVALID")                               \
    X(CKR_MECHANISM_PARAM_INVALID, "MECHANISM PARAM INVALID")                   \
    X(CKR_OBJECT_HANDLE_INVALID, "OBJECT HANDLE INVALID")                       \
    X(CKR_OPERATION_ACTIVE, "OPERATION ACTIVE")                                 \
    X(CKR_OPERATION_NOT_INITIALIZED, "OPERATION NOT INITIALIZED")               \
    X(CKR_PIN_INCORRECT, "PIN INCORRECT")                                       \
    X(CKR_PIN_INVALID, "PIN INVALID")                                           \
    X(CKR_PIN_LEN_RANGE, "PIN LEN_RANGE")                                       \
    X(CKR_PIN_EXPIRED, "PIN EXPIRED")                                           \
    X(CKR_PIN_LOCKED, "PIN LOCKED")                                             \
    X(CKR_SESSION_CLOSED, "SESSION CLOSED")                                     \
    X(CKR_SESSION_COUNT, "SESSION COUNT")                                       \
    X(CKR_SESSION_HANDLE_INVALID, "SESSION HANDLE INVALID")                     \
    X(CKR_SESSION_PARALLEL_NOT_SUPPORTED, "SESSION PARALLEL NOT SUPPORTED")     \
    X(CKR_SESSION_READ_ONLY, "SESSION READ ONLY")                               \
    X(CKR_SESSION_EXISTS, "SESSION EXISTS")                                     \
    X(CKR_SESSION_READ_ONLY_EXISTS, "SESSION READ ONLY EXISTS")                 \
    X(CKR_SESSION_READ_WRITE_SO_EXISTS, "SESSION READ WRITE SO EXISTS")         \
    X(CKR_SIGNATURE_INVALID, "SIGNATURE INVALID")                               \
    X(CKR_SIGNATURE_LEN_RANGE, "SIGNATURE LEN RANGE")                           \
    X(CKR_TEMPLATE_INCOMPLETE, "TEMPLATE INCOMPLETE")                           \
    X(CKR_TEMPLATE_INCONSISTENT, "TEMPLATE INCONSISTENT")                       \
    X(CKR_TOKEN_NOT_PRESENT, "TOKEN NOT PRESENT")                               \
    X(CKR_TOKEN_NOT_RECOGNIZED, "TOKEN NOT RECOGNIZED")                         \
    X(CKR_TOKEN_WRITE_PROTECTED, "TOKEN WRITE PROTECTED")                       \
    X(CKR_UNWRAPPING_KEY_HANDLE_INVALID, "UNWRAPPING KEY HANDLE INVALID")       \
    X(CKR_UNWRAPPING_KEY_SIZE_RANGE, "UNWRAPPING KEY SIZE RANGE")               \
    X(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "UNWRAPPING KEY TYPE INCONSISTENT") \
    X(CKR_USER_ALREADY_LOGGED_IN, "USER ALREADY LOGGED IN")                     \
    X(CKR_USER_NOT_LOGGED_IN, "USER NOT LOGGED IN")                             \
    X(CKR_USER_PIN_NOT_INITIALIZED, "USER PIN NOT INITIALIZED")                 \
    X(CKR_USER_TYPE_INVALID, "USER TYPE INVALID")                               \
    X(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "USER ANOTHER ALREADY LOGGED IN")     \
    X(CKR_USER_TOO_MANY_TYPES, "USER TOO MANY TYPES")                           \
    X(CKR_WRAPPED_KEY_INVALID, "WRAPPED KEY INVALID")                           \
    X(CKR_WRAPPED_KEY_LEN_RANGE, "WRAPPED KEY LEN RANGE")                       \
    X(CKR_WRAPPING_KEY_HANDLE_INVALID, "WRAPPING KEY HANDLE INVALID")           \
    X(CKR_WRAPPING_KEY_SIZE_RANGE, "WRAPPING KEY SIZE RANGE")                   \
    X(CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "WRAPPING KEY TYPE INCONSISTENT")     \
    X(CKR_RANDOM_SEED_NOT_SUPPORTED, "RANDOM SEED NOT SUPPORTED")               \
    X(CKR_RANDOM_NO_RNG, "RANDOM NO RNG")                                       \
    X(CKR_BUFFER_TOO_SMALL, "BUFFER TOO SMALL")                                 \
    X(CKR_SAVED_STATE_INVALID, "SAVED STATE INVALID")                           \
    X(CKR_INFORMATION_SENSITIVE, "INFORMATION SENSITIVE")                       \
    X(CKR_STATE_UNSAVEABLE, "STATE UNSAVEABLE")                                 \
    X(CKR_CRYPTOKI_NOT_INITIALIZED, "CRYPTOKI NOT INITIALIZED")                 \
    X(CKR_CRYPTOKI_ALREADY_INITIALIZED, "CRYPTOKI ALREADY INITIALIZED")         \
    X(CKR_MUTEX_BAD, "MUTEX BAD")                                               \
    X(CKR_MUTEX_NOT_LOCKED, "MUTEX NOT LOCKED")                                 \
    X(CKR_VENDOR_DEFINED, "VENDOR DEFINED")
