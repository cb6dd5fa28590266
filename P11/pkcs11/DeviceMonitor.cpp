#include "P11/pkcs11/DeviceMonitor.h"

namespace pkcs11 {

void DeviceMonitor::stop() {}

}  // namespace pkcs11
