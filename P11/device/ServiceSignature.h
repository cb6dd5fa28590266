#pragma once

#include <p11-kit/pkcs11.h>

#include <optional>

#include "RepoClient/CryptoMechanism.h"
#include "core/u1Array.h"

namespace pkcs11 {

// What the signing service is asked to sign: its mechanism and the bytes it takes.
struct ServiceSignature {
    tavrel::CryptoMechanism mechanism;
    core::u1Array bytes;
};

// The service's request for a PKCS#11 signature of `data`. PSS mechanisms send the data as it is,
// CKM_RSA_PKCS_PSS choosing the service mechanism by `pssMgf`, the MGF of the operation's
// parameters (CKR_MECHANISM_PARAM_INVALID without one the service offers). The PKCS #1 v1.5
// mechanisms send a bare SHA-2 hash, whatever their number says: the data's SHA-2 DigestInfo
// prefix decides, or else its length; a DigestInfo whose hash has the wrong length is
// CKR_DATA_LEN_RANGE. Everything else, SHA-1 among it, is CKR_MECHANISM_INVALID.
ServiceSignature toServiceSignature(CK_MECHANISM_TYPE mechanism, std::optional<CK_RSA_PKCS_MGF_TYPE> pssMgf,
                                    const core::u1Array& data);

}  // namespace pkcs11
