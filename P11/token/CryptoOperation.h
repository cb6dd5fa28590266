#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>

namespace pkcs11 {

// One cryptographic operation of a session from its initialisation to its end: the mechanism, the
// key handle and the mechanism's parameters where it has them.
class CryptoOperation {
public:
    CryptoOperation(CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE key);
    // Both copy the parameters.
    CryptoOperation(CK_MECHANISM_TYPE mechanism, const CK_RSA_PKCS_PSS_PARAMS* pssParams,
                    CK_OBJECT_HANDLE key);
    // The label the parameters point to stays the application's: the copy keeps no pointer to it.
    CryptoOperation(CK_MECHANISM_TYPE mechanism, const CK_RSA_PKCS_OAEP_PARAMS* oaepParams,
                    CK_OBJECT_HANDLE key);

    CK_MECHANISM_TYPE getMechanism() const;
    CK_OBJECT_HANDLE getObject() const;
    // Null when the operation has no such parameters.
    const CK_RSA_PKCS_PSS_PARAMS* getPSSParams() const;
    const CK_RSA_PKCS_OAEP_PARAMS* getOAEPParams() const;

private:
    const CK_MECHANISM_TYPE mechanism_;
    const CK_OBJECT_HANDLE key_;
    std::optional<CK_RSA_PKCS_PSS_PARAMS> pssParams_;
    std::optional<CK_RSA_PKCS_OAEP_PARAMS> oaepParams_;
};

}  // namespace pkcs11
