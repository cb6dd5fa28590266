#pragma once

#include <string>

#include "P11/trace/Rv.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

// A return value that differs from the one expected. Carries the actual value as its code; the
// explanation is kept in message(), what() stays the base's.
class RvException : public Pkcs11Exception {
public:
    RvException(const std::string& text, const Rv& actual, const Rv& expected);
    RvException(const Rv& actual, const Rv& expected);

    // The text, then ": '<actual>' instead of '<expected>'" with both descriptions.
    const std::string& message() const;

private:
    std::string message_;
    Rv actual_;
    Rv expected_;
};

}  // namespace pkcs11
