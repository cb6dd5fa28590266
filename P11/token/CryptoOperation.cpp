/*
 * Records what an operation was started with, so that later steps can read it back. Each
 * constructor fills at most one of the two parameter sets, and the getters show an unset one as
 * null.
 */
#include "P11/token/CryptoOperation.h"

namespace pkcs11 {

CryptoOperation::CryptoOperation(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key)
    : mechanism_(mechanism), key_(key) {}

// The pointer is dereferenced at once and must not be null.
CryptoOperation::CryptoOperation(CK_MECHANISM_TYPE mechanism, const CK_RSA_PKCS_PSS_PARAMS* pssParams,
                                 CK_OBJECT_HANDLE key)
    : mechanism_(mechanism), key_(key), pssParams_(*pssParams) {}

CryptoOperation::CryptoOperation(CK_MECHANISM_TYPE mechanism, const CK_RSA_PKCS_OAEP_PARAMS* oaepParams,
                                 CK_OBJECT_HANDLE key)
    : mechanism_(mechanism), key_(key), oaepParams_(*oaepParams) {
    // Pointer and length are cleared together, so the copy never states a length for data it does
    // not hold.
    oaepParams_->pSourceData = nullptr;
    oaepParams_->ulSourceDataLen = 0;
}

CK_MECHANISM_TYPE CryptoOperation::getMechanism() const { return mechanism_; }

CK_OBJECT_HANDLE CryptoOperation::getObject() const { return key_; }

// Points into this object, so the result must not outlive the operation.
const CK_RSA_PKCS_PSS_PARAMS* CryptoOperation::getPSSParams() const {
    return pssParams_ ? &*pssParams_ : nullptr;
}

const CK_RSA_PKCS_OAEP_PARAMS* CryptoOperation::getOAEPParams() const {
    return oaepParams_ ? &*oaepParams_ : nullptr;
}

}  // namespace pkcs11
