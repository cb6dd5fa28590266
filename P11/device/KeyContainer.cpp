/*
 * Answers the flags query through Device::unsupported, which must not return normally.
 */
#include "P11/device/KeyContainer.h"

#include "P11/device/Device.h"

namespace pkcs11 {

std::uint8_t KeyContainer::getFlags() const { Device::unsupported(); }

}  // namespace pkcs11
