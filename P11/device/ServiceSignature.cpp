/*
 * Turns a PKCS#11 signing request into the mechanism and bytes for the signing service. The
 * mechanism picks the path: PSS data passes through unchanged, while PKCS #1 v1.5 data is
 * inspected to find out which hash it carries.
 */
#include "P11/device/ServiceSignature.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "P11/device/RsaBlocks.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

tavrel::CryptoMechanism serviceMechanism(CK_MECHANISM_TYPE mechanism) {
    // The number is carried over unchanged, so this counts on the service's enumeration using the
    // PKCS#11 values.
    return static_cast<tavrel::CryptoMechanism>(mechanism);
}

// The service mechanism and hash length of each SHA-2 hash a PKCS #1 v1.5 signature may carry.
struct Sha2 {
    CK_MECHANISM_TYPE hash;
    CK_MECHANISM_TYPE signature;
    std::size_t length;
};
constexpr Sha2 sha2Hashes[] = {
    {CKM_SHA256, CKM_SHA256_RSA_PKCS, 32},
    {CKM_SHA384, CKM_SHA384_RSA_PKCS, 48},
    {CKM_SHA512, CKM_SHA512_RSA_PKCS, 64},
};

ServiceSignature pkcs1Signature(const core::u1Array& data) {
    const core::u1* bytes = data.GetBuffer();
    const std::size_t length = data.GetLength();
    const auto startsWith = [&](const std::vector<std::uint8_t>& prefix) {
        // The length test comes first, so that the comparison does not read past the end of short
        // data.
        return length >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes);
    };
    // Refused before the length fallback below, where such data would pass for a bare hash if its
    // total were 32, 48 or 64 bytes.
    if (startsWith(digestInfoPrefix(CKM_SHA_1))) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    for (const Sha2& sha2 : sha2Hashes) {
        const std::vector<std::uint8_t>& prefix = digestInfoPrefix(sha2.hash);
        if (startsWith(prefix)) {
            // With the 19-byte SHA-256 prefix, 51 bytes leave the 32 required; 50 bytes leave 31
            // and are refused.
            if (length - prefix.size() != sha2.length) {
                throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
            }
            return {serviceMechanism(sha2.signature),
                    core::u1Array(std::vector<core::u1>(bytes + prefix.size(), bytes + length))};
        }
    }
    // Reached only without a known prefix: 48 bytes, for example, are taken as a bare SHA-384
    // hash.
    for (const Sha2& sha2 : sha2Hashes) {
        if (length == sha2.length) {
            return {serviceMechanism(sha2.signature), data};
        }
    }
    throw Pkcs11Exception(CKR_MECHANISM_INVALID);
}

ServiceSignature pssSignature(std::optional<CK_RSA_PKCS_MGF_TYPE> pssMgf, const core::u1Array& data) {
    // A missing MGF becomes 0, which matches no case and so is refused like an unsupported one.
    switch (pssMgf.value_or(0)) {
        case CKG_MGF1_SHA256:
            return {serviceMechanism(CKM_SHA256_RSA_PKCS_PSS), data};
        case CKG_MGF1_SHA384:
            return {serviceMechanism(CKM_SHA384_RSA_PKCS_PSS), data};
        case CKG_MGF1_SHA512:
            return {serviceMechanism(CKM_SHA512_RSA_PKCS_PSS), data};
        default:
            throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
    }
}

}  // namespace

ServiceSignature toServiceSignature(CK_MECHANISM_TYPE mechanism, std::optional<CK_RSA_PKCS_MGF_TYPE> pssMgf,
                                    const core::u1Array& data) {
    switch (mechanism) {
        case CKM_RSA_PKCS_PSS:
            return pssSignature(pssMgf, data);
        case CKM_SHA256_RSA_PKCS_PSS:
        case CKM_SHA384_RSA_PKCS_PSS:
        case CKM_SHA512_RSA_PKCS_PSS:
            return {serviceMechanism(mechanism), data};
        case CKM_RSA_PKCS:
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA384_RSA_PKCS:
        case CKM_SHA512_RSA_PKCS:
            // The mechanism is not passed on: CKM_SHA512_RSA_PKCS with 32 bare bytes is sent as
            // CKM_SHA256_RSA_PKCS.
            return pkcs1Signature(data);
        default:
            throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
}

}  // namespace pkcs11
