/*
 * Presents a card through the data handed over at construction: identity, reader name and key
 * count are answered from that copy. Operations on files, containers, retry counters and the
 * administrator login end in unsupported, which throws. DeviceTransaction brackets a scope with
 * beginTransaction and endTransaction on the device it refers to.
 */
#include "P11/pkcs11/Device.h"

#include "P11/pkcs11/DeviceException.h"

namespace pkcs11 {

Device::Device(const std::string& readerName, const CardData& card) : card_(card), readerName_(readerName) {}

Device::~Device() = default;

// The pointer leads into this Device and must not outlive it.
const CardData* Device::getCardData() const { return &card_; }

hv::util::string::String Device::getReaderName() const { return readerName_; }

std::int64_t Device::getDeviceID() const { return card_.serverChangeCounter; }

// The path alone is not enough: the same path with a different change counter counts as another
// card.
bool Device::isSameCard(const Device& other) const {
    return card_.path == other.card_.path && card_.serverChangeCounter == other.card_.serverChangeCounter;
}

bool Device::isSmartCardPresent() const { return true; }

bool Device::isPinInitialized() const { return true; }

void Device::verifyPin(std::uint8_t /*pinRole*/, const core::u1Array* /*pin*/) { pinVerified_ = true; }

void Device::beginTransaction() {}

void Device::endTransaction() {}

void Device::saveCache() {}

std::uint8_t Device::containerCount() const { return static_cast<std::uint8_t>(card_.keys.size()); }

std::uint8_t Device::getTriesRemaining(std::uint8_t /*pinReference*/) { unsupported(); }

std::uint8_t Device::administratorGetTriesRemaining() { unsupported(); }

void Device::administratorLogin(const core::u1Array* /*pin*/) { unsupported(); }

void Device::createFile(const std::string& /*path*/, const std::string& /*fileName*/, bool /*privateFile*/,
                        int /*access*/) {
    unsupported();
}

void Device::writeFile(const std::string& /*path*/, const std::string& /*fileName*/,
                       const core::u1Array* /*data*/, bool /*create*/) {
    unsupported();
}

std::vector<std::string> Device::enumFiles(const std::string& /*directory*/) { unsupported(); }

KeyContainer Device::containerGet(std::uint8_t /*index*/) { unsupported(); }

// Always throws, which is why the callers with a result type have no return statement.
void Device::unsupported() { throw DeviceException("SCARD_E_UNSUPPORTED_FEATURE", 0); }

DeviceTransaction::DeviceTransaction(Device& device) : device_(device) { device_.beginTransaction(); }

// Runs on an early return or exception too; the device must still exist by then, since only a
// reference is held.
DeviceTransaction::~DeviceTransaction() { device_.endTransaction(); }

}  // namespace pkcs11
