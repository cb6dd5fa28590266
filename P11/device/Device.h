#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "P11/device/KeyContainer.h"
#include "P11/device/SignatureCancel.h"
#include "RepoClient/CardData.h"
#include "RepoClient/CryptoMechanism.h"
#include "core/u1Array.h"
#include "hvutil/String.h"

namespace pkcs11 {

// The underlying value of an enumeration.
template <typename E>
constexpr std::underlying_type_t<E> toUType(E value) noexcept {
    return static_cast<std::underlying_type_t<E>>(value);
}

// One repository card in one virtual reader: a copy of the card record, never changed, and the
// reader's name. Shared by the device monitor, the slot and the token. Of a physical card's
// operations it answers the few a token asks and signs through the repository; PIN tries,
// administrator login, card files and key containers are refused.
class Device {
public:
    // What a card key is for: signing, or no key at all.
    enum class KEYSPEC : std::uint8_t { Signature = 2, NoKey = 0xFF };

    Device(const std::string& readerName, const CardData& card);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device's own copy, valid while the device lives.
    const CardData* getCardData() const;
    hv::util::string::String getReaderName() const;
    // The card record's "serverChangeCounter".
    std::int64_t getDeviceID() const;
    // The same card node with the same "serverChangeCounter": a changed card is another device.
    bool isSameCard(const Device& other) const;
    bool isSmartCardPresent() const;
    bool isPinInitialized() const;
    // Records that a PIN was verified; the PIN is neither compared nor kept.
    void verifyPin(std::uint8_t pinRole, const core::u1Array* pin);
    // The front brackets every working call with these; a repository card needs no transaction.
    void beginTransaction();
    void endTransaction();
    void saveCache();
    // The number of the card's keys, its low byte.
    std::uint8_t containerCount() const;

    // Places a signature request for the card key at keyIndex, which must be a position in the card
    // record's keys, and waits for the account holder's answer; the signature bytes as the service
    // gave them, possibly empty. A request ended "error" raises CKR_KEY_FUNCTION_NOT_PERMITTED,
    // "cancelled" CKR_FUNCTION_CANCELED, everything else that fails CKR_FUNCTION_FAILED. Raising
    // `cancel`, when given, ends the wait soon and deletes the request.
    std::shared_ptr<core::u1Array> sign(const std::uint8_t& keyIndex, const std::uint8_t& keySpec,
                                        tavrel::CryptoMechanism& mechanism, core::u1Array* data,
                                        const std::shared_ptr<SignatureCancel>& cancel);

    // Unsupported: each raises DeviceException "SCARD_E_UNSUPPORTED_FEATURE" with code 0.
    std::uint8_t getTriesRemaining(std::uint8_t pinReference);
    std::uint8_t administratorGetTriesRemaining();
    void administratorLogin(const core::u1Array* pin);
    void createFile(const std::string& path, const std::string& fileName, bool privateFile, int access);
    void writeFile(const std::string& path, const std::string& fileName, const core::u1Array* data,
                   bool create);
    std::vector<std::string> enumFiles(const std::string& directory);
    KeyContainer containerGet(std::uint8_t index);

    [[noreturn]] static void unsupported();

private:
    const CardData card_;
    const std::string readerName_;
    std::atomic<bool> pinVerified_{false};
};

// Brackets a call with the device's beginTransaction and endTransaction, the end also after an
// exception.
class DeviceTransaction {
public:
    explicit DeviceTransaction(Device& device);
    ~DeviceTransaction();
    DeviceTransaction(const DeviceTransaction&) = delete;
    DeviceTransaction& operator=(const DeviceTransaction&) = delete;

private:
    Device& device_;
};

}  // namespace pkcs11
