/*
 * Turns the signature algorithms of a card record into the mechanism list of its token profile.
 * The constructor sets up the base profile, binds the record by reference and then builds the
 * list. Signature mechanisms are collected in order while the families they belong to are noted;
 * those families then decide which raw RSA and digest mechanisms join them.
 */
#include "P11/profile/ProfileTavrel.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pkcs11 {

namespace {

// Sign-extends, so a negative card value stays recognisable as such.
CK_ULONG widen(std::int32_t value) { return static_cast<CK_ULONG>(value); }

// The hash-and-sign families a card's signature mechanism belongs to.
struct Families {
    bool pkcs1 = false;
    bool pss = false;
    bool sha256 = false;
    bool sha512 = false;

    // Flags are only ever set, so repeats change nothing; a type unknown here sets none, yet stays
    // in the signature list.
    void note(CK_MECHANISM_TYPE type) {
        switch (type) {
            case CKM_RSA_PKCS:
                pkcs1 = true;
                break;
            case CKM_SHA256_RSA_PKCS:
                pkcs1 = sha256 = true;
                break;
            case CKM_SHA512_RSA_PKCS:
                pkcs1 = sha512 = true;
                break;
            case CKM_RSA_PKCS_PSS:
                pss = true;
                break;
            case CKM_SHA256_RSA_PKCS_PSS:
                pss = sha256 = true;
                break;
            case CKM_SHA512_RSA_PKCS_PSS:
                pss = sha512 = true;
                break;
            default:
                break;
        }
    }
};

}  // namespace

ProfileTavrel::ProfileTavrel(const CardData& card)
    : Pkcs11Profile({{ProfileKey::TokenLabel, "Tavrel Token"}}, 0, 0), card_(card) {
    // Reads card_, so it has to follow the initialiser list; from a constructor the virtual call
    // stops at this class's version.
    initMechanisms();
}

ProfileTavrel::~ProfileTavrel() = default;

bool ProfileTavrel::IsQualifiedToken() const { return true; }

void ProfileTavrel::initMechanisms() {
    std::vector<tavrel::CryptoMechanism> sorted = card_.supportedAlgorithms;
    std::sort(sorted.begin(), sorted.end());  // by the signed 32-bit value

    std::vector<CK_MECHANISM_TYPE> signatures;
    Families families;
    for (const tavrel::CryptoMechanism mechanism : sorted) {
        const CK_MECHANISM_TYPE type = widen(static_cast<std::int32_t>(mechanism));
        // The service's SHA-384 variants are not offered through the token.
        if (type == CKM_SHA384_RSA_PKCS || type == CKM_SHA384_RSA_PKCS_PSS) {
            // Skipped before being noted, so SHA-384 variants alone bring in no raw RSA mechanism.
            continue;
        }
        signatures.push_back(type);
        families.note(type);
    }
    // PSS is put in front first, then PKCS #1 before it: CKM_SHA256_RSA_PKCS and
    // CKM_SHA512_RSA_PKCS_PSS end up behind CKM_RSA_PKCS and CKM_RSA_PKCS_PSS, in that order.
    if (families.pss) {
        signatures.insert(signatures.begin(), CKM_RSA_PKCS_PSS);
    }
    if (families.pkcs1) {
        signatures.insert(signatures.begin(), CKM_RSA_PKCS);
    }

    const CK_MECHANISM_INFO signature{widen(card_.minKeyLength), widen(card_.maxKeyLength),
                                      CKF_HW | CKF_SIGN};
    for (const CK_MECHANISM_TYPE type : signatures) {
        addMechanism(type, signature);
    }
    // Digests use no key, hence the zero key sizes.
    const CK_MECHANISM_INFO digest{0, 0, CKF_DIGEST};
    if (families.sha256) {
        addMechanism(CKM_SHA256, digest);
    }
    if (families.sha512) {
        addMechanism(CKM_SHA512, digest);
    }
}

}  // namespace pkcs11
