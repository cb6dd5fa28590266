#pragma once

#include <cstdint>

namespace tavrel {

// Signature mechanism number shared by the token module, the signature request and the remote service.
// The values are PKCS#11 mechanism numbers.
using CryptoMechanism = std::int32_t;

}  // namespace tavrel
