#pragma once

#include "P11/profile/Pkcs11Profile.h"
#include "RepoClient/CardData.h"

namespace pkcs11 {

// The profile of a card of the remote signing service: a qualified token labelled "Tavrel Token"
// whose mechanisms follow the card's supported signature algorithms.
class ProfileTavrel : public Pkcs11Profile {
public:
    // The card record must outlive the profile.
    explicit ProfileTavrel(const CardData& card);
    ~ProfileTavrel() override;

    bool IsQualifiedToken() const override;

protected:
    void initMechanisms() override;

private:
    const CardData& card_;
};

}  // namespace pkcs11
