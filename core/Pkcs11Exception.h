#pragma once

#include <p11-kit/pkcs11.h>

#include <stdexcept>
#include <string>

namespace pkcs11 {

// Carries a PKCS#11 return value from any depth of the module up to the exported function,
// which returns it unchanged. Catch it before any other exception type.
class Pkcs11Exception : public std::runtime_error {
public:
    explicit Pkcs11Exception(CK_RV error);
    Pkcs11Exception(const std::string& message, CK_RV error);

    CK_RV getError() const noexcept;

private:
    CK_RV error_;
};

}  // namespace pkcs11
