/*
 * Logs a card error when it is constructed, so a trace remains even if a caller swallows the
 * exception. Copying one does not log again, and getError returns the full 64-bit code.
 */
#include "P11/device/DeviceException.h"

#include "P11/trace/Log.h"

namespace pkcs11 {

DeviceException::DeviceException(std::int64_t code) : std::runtime_error("DeviceException"), code_(code) {
    Log::log("DeviceException - Error <%#02x>", Log::low32(static_cast<CK_ULONG>(code)));
}

DeviceException::DeviceException(const std::string& message, std::int64_t code)
    : std::runtime_error(message), code_(code) {
    Log::log("DeviceException - Error <%#02x> <%s>", Log::low32(static_cast<CK_ULONG>(code)),
             message.c_str());
}

std::int64_t DeviceException::getError() const noexcept { return code_; }

}  // namespace pkcs11
