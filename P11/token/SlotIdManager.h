#pragma once

#include <p11-kit/pkcs11.h>

#include <boost/thread/mutex.hpp>
#include <vector>

namespace pkcs11 {

// Hands out slot identifiers, always the lowest free one from 0 upward, and takes them back. Any
// thread may call it; it calls nothing while it holds its mutex.
class SlotIdManager {
public:
    // The lowest free identifier, now in use.
    CK_SLOT_ID getNextFreeId();
    // Frees an identifier this manager handed out; any other is ignored.
    void releaseId(CK_SLOT_ID slotId);
    // Handed out at some time and free now.
    bool isFreeSlotHandle(CK_SLOT_ID slotId) const;
    // Handed out at some time.
    bool isSlotHandle(CK_SLOT_ID slotId) const;

private:
    mutable boost::mutex mutex_;
    std::vector<bool> free_;  // index: identifier
};

}  // namespace pkcs11
