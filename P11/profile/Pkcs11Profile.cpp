/*
 * Answers a token's questions from two stores: a map of text settings, fixed at construction, and
 * two parallel mechanism vectors that grow only through addMechanism. Information requests,
 * validity checks and additions all look a type up through getMechInfo, so they agree on what is
 * listed.
 */
#include "P11/profile/Pkcs11Profile.h"

#include <algorithm>
#include <utility>

#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

// Serves as both minimum and maximum, so 2048 bits is the one RSA length reported unless a derived
// profile overrides the getters.
constexpr CK_ULONG RsaKeyLength = 2048;

}  // namespace

// Leaves the mechanism vectors empty: initMechanisms is pure virtual in this class, so it cannot
// be run from here and is left to the concrete profile.
Pkcs11Profile::Pkcs11Profile(Settings settings, std::uint8_t pinRole, std::uint8_t pukRole)
    : settings_(std::move(settings)), pinRole_(pinRole), pukRole_(pukRole) {}

Pkcs11Profile::~Pkcs11Profile() = default;

CK_ULONG Pkcs11Profile::getMinLengthKeyRSA() const { return RsaKeyLength; }

CK_ULONG Pkcs11Profile::getMaxLengthKeyRSA() const { return RsaKeyLength; }

std::uint8_t Pkcs11Profile::MapRoleToPIN(std::uint8_t role) const {
    // Roles match as whole numbers, not as bits: 4 gives 0x83, but 5 is absent and raises the
    // error although 1 and 4 are listed.
    static const std::map<std::uint8_t, std::uint8_t> pinOfRole{{1, 0x81},  {4, 0x83},  {8, 0x84},
                                                                {16, 0x85}, {32, 0x86}, {49, 0x31}};
    const auto found = pinOfRole.find(role);
    if (found == pinOfRole.end()) {
        throw Pkcs11Exception("invalid PIN role", CKR_GENERAL_ERROR);
    }
    return found->second;
}

std::uint8_t Pkcs11Profile::GetPinRole() const { return pinRole_; }

std::uint8_t Pkcs11Profile::GetPukRole() const { return pukRole_; }

bool Pkcs11Profile::IsQualifiedToken() const { return false; }

const std::string& Pkcs11Profile::TokenLabel() const { return setting(ProfileKey::TokenLabel); }

const std::string& Pkcs11Profile::Pkcs11Path() const { return setting(ProfileKey::Pkcs11Path); }

const std::string& Pkcs11Profile::Pkcs11PrivatePath() const { return setting(ProfileKey::Pkcs11PrivatePath); }

const std::string& Pkcs11Profile::TokenInfoPath() const { return setting(ProfileKey::TokenInfoPath); }

const std::string& Pkcs11Profile::DataPrefix() const { return setting(ProfileKey::DataPrefix); }

const std::string& Pkcs11Profile::PublicKeyPrefix() const { return setting(ProfileKey::PublicKeyPrefix); }

const std::string& Pkcs11Profile::PrivateKeyPrefix() const { return setting(ProfileKey::PrivateKeyPrefix); }

const std::string& Pkcs11Profile::PublicObjectPrefix() const {
    return setting(ProfileKey::PublicObjectPrefix);
}

const std::string& Pkcs11Profile::PrivateObjectPrefix() const {
    return setting(ProfileKey::PrivateObjectPrefix);
}

const std::string& Pkcs11Profile::RootCertPrefix() const { return setting(ProfileKey::RootCertPrefix); }

// The reference points into settings_, so it is valid only while the profile lives.
const std::string& Pkcs11Profile::setting(ProfileKey key) const { return settings_.at(key); }

void Pkcs11Profile::getMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const {
    const CK_ULONG available = _mechanismList.size();
    // Judged before *count is overwritten. With 3 mechanisms and room for 2, the count becomes 3
    // and the exception follows with no entry copied; with a null list the old *count is not read.
    const bool fits = list == nullptr || *count >= available;
    *count = available;
    if (!fits) {
        throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
    }
    if (list != nullptr) {
        std::copy(_mechanismList.begin(), _mechanismList.end(), list);
    }
}

const CK_MECHANISM_INFO* Pkcs11Profile::getMechInfo(CK_MECHANISM_TYPE type) const {
    const auto found = std::find(_mechanismList.begin(), _mechanismList.end(), type);
    if (found == _mechanismList.end()) {
        return nullptr;
    }
    // The position in one vector indexes the other, which holds because addMechanism appends to
    // both. A later addition may move the entries and leave this pointer dangling.
    return &_mechanismInfo[static_cast<std::size_t>(found - _mechanismList.begin())];
}

void Pkcs11Profile::getMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const {
    if (info == nullptr) {
        throw Pkcs11Exception(CKR_ARGUMENTS_BAD);
    }
    const CK_MECHANISM_INFO* listed = getMechInfo(type);
    if (listed == nullptr) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    info->ulMinKeySize = listed->ulMinKeySize;
    info->ulMaxKeySize = listed->ulMaxKeySize;
    info->flags = listed->flags;
}

void Pkcs11Profile::isValidMechanism(CK_MECHANISM_TYPE type, CK_FLAGS required) const {
    const CK_MECHANISM_INFO* listed = getMechInfo(type);
    // Every required bit must be present: an entry with CKF_SIGN alone fails for CKF_SIGN |
    // CKF_VERIFY, while a required value of 0 accepts any listed type.
    if (listed == nullptr || (listed->flags & required) != required) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
}

void Pkcs11Profile::addMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info) {
    if (getMechInfo(type) == nullptr) {
        _mechanismList.push_back(type);
        _mechanismInfo.push_back(info);
    }
}

}  // namespace pkcs11
