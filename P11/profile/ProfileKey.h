#pragma once

namespace pkcs11 {

// The named settings of a card profile; each is read by the profile accessor of the same name.
enum class ProfileKey {
    Pkcs11Path = 0,
    Pkcs11PrivatePath = 1,
    TokenInfoPath = 2,
    DataPrefix = 3,
    PublicKeyPrefix = 4,
    PrivateKeyPrefix = 5,
    PublicObjectPrefix = 6,
    PrivateObjectPrefix = 7,
    RootCertPrefix = 8,
    TokenLabel = 9,
};

}  // namespace pkcs11
