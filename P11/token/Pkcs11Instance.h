#pragma once

#include <p11-kit/pkcs11.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "P11/device/Device.h"
#include "P11/device/DeviceMonitor.h"
#include "P11/device/IDeviceMonitorListener.h"
#include "P11/token/Slot.h"
#include "P11/token/SlotIdManager.h"

namespace pkcs11 {

// The initialised library, from C_Initialize to C_Finalize: one slot per card that the repository
// places in a virtual reader, brought in step with the repository at every slot list. The slot list
// sits behind a short lock, never held across a poll or a call into a slot; look-ups hand out
// shared references, so a slot removed meanwhile lives on until the call that holds it ends.
class Pkcs11Instance : public IDeviceMonitorListener {
public:
    // Starts with no slot; its slots take their identifiers from this manager and share slotMutex.
    // finalize wakes the waiters of slotEventCondition.
    Pkcs11Instance(std::shared_ptr<DeviceMonitor> deviceMonitor, std::shared_ptr<SlotIdManager> slotIdManager,
                   boost::mutex& slotMutex, boost::condition_variable& slotEventCondition);
    ~Pkcs11Instance() override;
    Pkcs11Instance(const Pkcs11Instance&) = delete;
    Pkcs11Instance& operator=(const Pkcs11Instance&) = delete;

    // Polls, then writes the number of slots to pulCount (never null) and their identifiers to
    // pSlotList when it is not null; CKR_BUFFER_TOO_SMALL when they do not fit, with the count set.
    void getSlotList(CK_BBOOL& tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    // Polls, then the slots in the order they were added.
    std::vector<std::shared_ptr<Slot>> getSlotList();
    // Polls and brings the slots in step: a slot whose card is gone is removed, a new card gets a slot.
    void getDevices();
    void addSlot(const std::shared_ptr<Device>& device);
    // CKR_SLOT_ID_INVALID when no slot answers to the identifier.
    std::shared_ptr<Slot> getSlot(CK_SLOT_ID slotID) const;
    // CKR_SESSION_HANDLE_INVALID when no slot has the session.
    std::shared_ptr<Slot> getSlotFromSession(CK_SESSION_HANDLE hSession) const;
    bool existSlot(CK_SLOT_ID slotID) const;
    bool existSlot(const hv::util::string::String& name) const;
    // The token's information; CKR_TOKEN_NOT_RECOGNIZED when the slot's card has no token.
    CK_RV getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) const;
    std::size_t getNumberOfSlots(bool tokenPresent);
    // Wakes the waiters of C_WaitForSlotEvent, finalises every slot and empties the list.
    void finalize();

    void notifyReaderInserted(const hv::util::string::String& readerName) override;
    void notifyReaderRemoved(const hv::util::string::String& readerName) override;
    void notifySmartCardRemoved(const hv::util::string::String& readerName) override;
    void notifySmartCardInserted(const hv::util::string::String& readerName) override;
    void notifySmartCardChanged(const hv::util::string::String& readerName) override;
    void notifyServiceStoped() override;

private:
    std::vector<std::shared_ptr<Slot>> slots() const;
    template <typename Predicate>
    std::shared_ptr<Slot> firstSlot(Predicate&& predicate) const;
    // Empties the list; the slots go once no call holds them.
    void dropAllSlots();
    // The first slot of the reader and its position in the list.
    std::pair<std::shared_ptr<Slot>, std::size_t> slotOfReader(
        const hv::util::string::String& readerName) const;
    void removeSlots(const std::vector<std::shared_ptr<Slot>>& removed);

    const std::shared_ptr<DeviceMonitor> deviceMonitor_;
    const std::shared_ptr<SlotIdManager> slotIdManager_;
    boost::mutex& slotMutex_;
    boost::condition_variable& slotEventCondition_;
    mutable std::mutex slotsMutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
};

template <typename Predicate>
std::shared_ptr<Slot> Pkcs11Instance::firstSlot(Predicate&& predicate) const {
    for (const std::shared_ptr<Slot>& slot : slots()) {
        if (predicate(*slot)) {
            return slot;
        }
    }
    return nullptr;
}

}  // namespace pkcs11
