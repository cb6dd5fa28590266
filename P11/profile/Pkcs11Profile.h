#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "P11/profile/ProfileKey.h"

namespace pkcs11 {

// The card-dependent settings a token consults: its label and named paths, the login roles, and
// the mechanisms it reports with their information. Constant once the concrete profile is built.
class Pkcs11Profile {
public:
    using Settings = std::map<ProfileKey, std::string>;

    Pkcs11Profile(const Pkcs11Profile&) = delete;
    Pkcs11Profile& operator=(const Pkcs11Profile&) = delete;
    virtual ~Pkcs11Profile();

    virtual CK_ULONG getMinLengthKeyRSA() const;
    virtual CK_ULONG getMaxLengthKeyRSA() const;
    // The card PIN reference of a login role; a role without one raises CKR_GENERAL_ERROR.
    virtual std::uint8_t MapRoleToPIN(std::uint8_t role) const;
    virtual std::uint8_t GetPinRole() const;
    virtual std::uint8_t GetPukRole() const;
    virtual bool IsQualifiedToken() const;

    // Each throws std::out_of_range when the profile holds no such setting.
    virtual const std::string& TokenLabel() const;
    virtual const std::string& Pkcs11Path() const;
    virtual const std::string& Pkcs11PrivatePath() const;
    virtual const std::string& TokenInfoPath() const;
    virtual const std::string& DataPrefix() const;
    virtual const std::string& PublicKeyPrefix() const;
    virtual const std::string& PrivateKeyPrefix() const;
    virtual const std::string& PublicObjectPrefix() const;
    virtual const std::string& PrivateObjectPrefix() const;
    virtual const std::string& RootCertPrefix() const;

    // Two-call query: a null list asks for the count; a list shorter than the count is left
    // untouched and raises CKR_BUFFER_TOO_SMALL. The count is set in every case.
    void getMechanismList(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) const;
    // The information of the first entry of that type, or null when the type is not listed.
    const CK_MECHANISM_INFO* getMechInfo(CK_MECHANISM_TYPE type) const;
    void getMechanismInfo(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) const;
    // Raises CKR_MECHANISM_INVALID unless the type is listed with every bit of `required`.
    void isValidMechanism(CK_MECHANISM_TYPE type, CK_FLAGS required) const;

protected:
    Pkcs11Profile(Settings settings, std::uint8_t pinRole, std::uint8_t pukRole);

    // Fills the mechanism list through addMechanism.
    virtual void initMechanisms() = 0;
    // Lists a mechanism with its information unless it is listed already: the first entry stands.
    void addMechanism(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO& info);

private:
    const std::string& setting(ProfileKey key) const;

    const Settings settings_;
    std::vector<CK_MECHANISM_TYPE> _mechanismList;
    std::vector<CK_MECHANISM_INFO> _mechanismInfo;  // entry i describes _mechanismList[i]
    const std::uint8_t pinRole_;
    const std::uint8_t pukRole_;
};

}  // namespace pkcs11
