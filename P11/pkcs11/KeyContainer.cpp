/*
 * Answers a request for a key container's flags through Device::unsupported() alone.
 */
#include "P11/pkcs11/KeyContainer.h"

#include "P11/pkcs11/Device.h"

namespace pkcs11 {

std::uint8_t KeyContainer::getFlags() const { Device::unsupported(); }

}  // namespace pkcs11
