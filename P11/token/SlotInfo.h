#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

namespace pkcs11 {

// The fixed information of a slot, written into a CK_SLOT_INFO.
class SlotInfo {
public:
    // Empty texts; no flag set; versions 0.0.
    SlotInfo();
    SlotInfo(std::string description, std::string manufacturer, bool hardwareSlot, bool removableDevice);

    const std::string& getSlotDescription() const;
    // The texts blank-padded and cut to their fields, without a terminating zero; the flags; the
    // versions.
    void toSlotInfo(CK_SLOT_INFO& info) const;

private:
    std::string slotDescription_;
    std::string manufacturer_;
    bool hardwareSlot_ = false;
    bool removableDevice_ = false;
    bool tokenPresent_ = false;
    std::uint8_t hardwareVersionMajor_ = 0;
    std::uint8_t hardwareVersionMinor_ = 0;
    std::uint8_t firmwareVersionMajor_ = 0;
    std::uint8_t firmwareVersionMinor_ = 0;
};

}  // namespace pkcs11
