#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "P11/pkcs11/Device.h"
#include "P11/pkcs11/DeviceException.h"
#include "P11/pkcs11/Pkcs11CommonDefinitions.h"
#include "P11/pkcs11/Pkcs11Profile.h"
#include "core/u1Array.h"

namespace pkcs11 {

class Slot;

// The virtual token of one repository card: its token information, filled once from the card record
// and the profile, and its login role. The account holder approves every signature remotely, so
// the module holds no PIN: a new token starts logged in as the user, and a user login accepts any
// PIN without comparing or keeping it.
class Token {
public:
    // Never raises: a failure while the information or the objects are built is written to the
    // trace and leaves the token with what was filled. The slot must outlive the token.
    Token(Slot* slot, std::shared_ptr<Device> device, std::unique_ptr<Pkcs11Profile> profile);
    virtual ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Builds the token information; CKR_TOKEN_NOT_PRESENT when the repository cannot be reached.
    void setTokenInfo();
    // The information with the login-required flag and the session count as they are now.
    CK_TOKEN_INFO getTokenInfo() const;
    // The device is there and the repository's run file exists.
    bool deviceAvailable() const;

    void login(CK_USER_TYPE userType, const core::u1Array* pin);
    void logout();
    CK_ULONG getLoggedRole() const;
    void setLoggedRole(CK_ULONG role);
    void authenticateUser(const core::u1Array* pin);
    void authenticateAdmin(const core::u1Array* pin);
    // Always raises the Pkcs11Exception that the device failure of a login means.
    [[noreturn]] void checkAuthenticationStatus(CK_ULONG role, const DeviceException& exception);
    std::uint8_t getMappedPIN() const;

    // From the operating system's random source; CKR_FUNCTION_FAILED when it fails.
    void generateRandom(unsigned char* buffer, const CK_ULONG& length);
    // Mixes the bytes into the core's module-wide generator; never resets it.
    void seedRandom(const unsigned char* seed, CK_ULONG length);

    void getMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) const;
    void getMechanismInfo(const CK_MECHANISM_TYPE& type, CK_MECHANISM_INFO_PTR pInfo) const;
    void isValidMechanism(const CK_MECHANISM_TYPE& type, const CK_FLAGS& flags) const;

    void SetSlotID(CK_SLOT_ID slotId);

    // Refused: CKR_FUNCTION_NOT_SUPPORTED.
    void initPIN(const core::u1Array* soPin, const core::u1Array* userPin);
    void setPIN(const core::u1Array* oldPin, const core::u1Array* newPin);
    void initToken(const core::u1Array* pin, const core::u1Array* label);

    // The return value a device failure stands for.
    static CK_RV checkException(const DeviceException& exception);

private:
    // The card's objects: built once at construction, and the private ones at the first login.
    void populate();
    void syncPriv();

    const std::shared_ptr<Device> device_;
    // Made over the device's card record, so it goes first.
    const std::unique_ptr<Pkcs11Profile> profile_;
    CK_TOKEN_INFO tokenInfo_{};
    std::atomic<CK_ULONG> loggedRole_{CKU_USER};
    Slot* const slot_;
    // Read by setTokenInfo before the slot hands the token its identifier.
    std::atomic<CK_SLOT_ID> slotId_{Pkcs11CommonDefinitions::invalidSlotId};
};

}  // namespace pkcs11
