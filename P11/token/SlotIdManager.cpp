/*
 * One flag per identifier, indexed by the identifier itself, records whether it is free, and since
 * the vector grows but never shrinks, its size alone tells which identifiers were ever handed out.
 */
#include "P11/token/SlotIdManager.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>

namespace pkcs11 {

CK_SLOT_ID SlotIdManager::getNextFreeId() {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    const auto found = std::find(free_.begin(), free_.end(), true);
    // Computed before push_back(), which can invalidate found. Flags {false, true} give 1; {false,
    // false} give 2, the index of the flag then appended.
    const auto slotId = static_cast<std::size_t>(found - free_.begin());
    if (found == free_.end()) {
        free_.push_back(false);
    } else {
        free_[slotId] = false;
    }
    return slotId;
}

void SlotIdManager::releaseId(CK_SLOT_ID slotId) {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    if (slotId < free_.size()) {
        free_[slotId] = true;
    }
}

bool SlotIdManager::isFreeSlotHandle(CK_SLOT_ID slotId) const {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return slotId < free_.size() && free_[slotId];
}

bool SlotIdManager::isSlotHandle(CK_SLOT_ID slotId) const {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return slotId < free_.size();
}

}  // namespace pkcs11
