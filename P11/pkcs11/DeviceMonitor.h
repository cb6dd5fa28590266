#pragma once

namespace pkcs11 {

// Watches the repository for cards in readers.
class DeviceMonitor {
public:
    // Ends the watch when the library is finalised; there is nothing to end.
    void stop();
};

}  // namespace pkcs11
