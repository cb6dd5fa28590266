#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pkcs11 {

// A failed card operation with a smart-card style error code, held as a positive number
// (0x80100001, not sign-extended). The token turns it into a return value (Token::checkException).
class DeviceException : public std::runtime_error {
public:
    // Message "DeviceException".
    explicit DeviceException(std::int64_t code);
    DeviceException(const std::string& message, std::int64_t code);

    std::int64_t getError() const noexcept;

private:
    std::int64_t code_;
};

}  // namespace pkcs11
