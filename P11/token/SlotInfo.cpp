/*
 * Holds a slot's texts, flags and version numbers as C++ members and converts them on request into
 * the C structure that PKCS #11 callers read, leaving the object unchanged.
 */
#include "P11/token/SlotInfo.h"

#include <utility>

#include "P11/profile/BlankPadded.h"

namespace pkcs11 {

SlotInfo::SlotInfo() = default;

SlotInfo::SlotInfo(std::string description, std::string manufacturer, bool hardwareSlot, bool removableDevice)
    : slotDescription_(std::move(description)),
      manufacturer_(std::move(manufacturer)),
      hardwareSlot_(hardwareSlot),
      removableDevice_(removableDevice) {}

const std::string& SlotInfo::getSlotDescription() const { return slotDescription_; }

void SlotInfo::toSlotInfo(CK_SLOT_INFO& info) const {
    copyBlankPadded(info.slotDescription, slotDescription_);
    copyBlankPadded(info.manufacturerID, manufacturer_);
    // Assigned rather than merged, so bits the caller left in the structure are lost. Hardware and
    // removable together contribute 4 | 2 = 6.
    info.flags = (hardwareSlot_ ? CKF_HW_SLOT : 0) | (removableDevice_ ? CKF_REMOVABLE_DEVICE : 0) |
                 (tokenPresent_ ? CKF_TOKEN_PRESENT : 0);
    info.hardwareVersion = CK_VERSION{hardwareVersionMajor_, hardwareVersionMinor_};
    info.firmwareVersion = CK_VERSION{firmwareVersionMajor_, firmwareVersionMinor_};
}

}  // namespace pkcs11
