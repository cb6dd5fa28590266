#pragma once

#include <cstdint>

namespace tavrel {

// The PKCS#11 number of the RSA signature mechanism, passed unchanged between token and service.
enum class CryptoMechanism : std::int32_t {};

}  // namespace tavrel
