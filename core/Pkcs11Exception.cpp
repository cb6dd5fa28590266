/*
 * Pairs a PKCS#11 return value with an optional message; without one, what() gives an empty
 * string.
 */
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

Pkcs11Exception::Pkcs11Exception(CK_RV error) : std::runtime_error(""), error_(error) {}

Pkcs11Exception::Pkcs11Exception(const std::string& message, CK_RV error)
    : std::runtime_error(message), error_(error) {}

CK_RV Pkcs11Exception::getError() const noexcept { return error_; }

}  // namespace pkcs11
