#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/u1Array.h"

namespace pkcs11 {

// The DER DigestInfo prefix that PKCS #1 v1.5 puts before a hash of CKM_MD5, CKM_SHA_1,
// CKM_SHA256, CKM_SHA384 or CKM_SHA512; CKR_MECHANISM_INVALID for another mechanism.
const std::vector<std::uint8_t>& digestInfoPrefix(CK_MECHANISM_TYPE hashMechanism);

// The hash of a PKCS #1 v1.5 hash-and-sign mechanism (CKM_MD5_RSA_PKCS to CKM_SHA512_RSA_PKCS); 0 for
// any other mechanism.
CK_MECHANISM_TYPE hashOfPkcs1Signature(CK_MECHANISM_TYPE mechanism);

// Blocks of n bytes. Each raises CKR_DATA_LEN_RANGE when the data does not fit.
// 00 01, FF bytes, 00, the data.
std::unique_ptr<core::u1Array> PadRSAPKCS1v15(const core::u1Array& data, std::size_t n);
// Zero bytes, then the data.
std::unique_ptr<core::u1Array> PadRSAX509(const core::u1Array& data, std::size_t n);
// 00 01, FF bytes, 00, the DigestInfo prefix of the hash mechanism, the hash.
std::unique_ptr<core::u1Array> EncodeHashForSigning(const core::u1Array& hash, std::size_t n,
                                                    CK_MECHANISM_TYPE hashMechanism);

}  // namespace pkcs11
