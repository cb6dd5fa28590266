#pragma once

#include <cstdint>

namespace pkcs11 {

// A key container of a card. The repository's cards have none to describe.
class KeyContainer {
public:
    // The flags of a card's container map entry.
    enum class CMAPFILE : std::uint8_t { ValidContainer = 0x01, DefaultContainer = 0x02 };

    // Raises DeviceException "SCARD_E_UNSUPPORTED_FEATURE".
    std::uint8_t getFlags() const;
};

}  // namespace pkcs11
