/*
 * Keeps the list of slots in step with the devices of the monitor and routes slot, session and
 * reader requests to the right slot. The list has its own mutex, held only to copy or change it;
 * work on the slots runs on a snapshot whose shared pointers keep them alive even if they are
 * removed meanwhile. getDevices reconciles the list with the monitor, the notifications act on the
 * list as it stands, and finalize empties it.
 */
#include "P11/token/Pkcs11Instance.h"

#include <algorithm>
#include <utility>

#include "P11/device/DeviceException.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

// The mutex and the condition are kept as references, so both must outlive the instance.
Pkcs11Instance::Pkcs11Instance(std::shared_ptr<DeviceMonitor> deviceMonitor,
                               std::shared_ptr<SlotIdManager> slotIdManager, boost::mutex& slotMutex,
                               boost::condition_variable& slotEventCondition)
    : deviceMonitor_(std::move(deviceMonitor)),
      slotIdManager_(std::move(slotIdManager)),
      slotMutex_(slotMutex),
      slotEventCondition_(slotEventCondition) {}

Pkcs11Instance::~Pkcs11Instance() = default;

// Returns a copy, so callers can go through the slots without holding the lock.
std::vector<std::shared_ptr<Slot>> Pkcs11Instance::slots() const {
    const std::lock_guard<std::mutex> lock(slotsMutex_);
    return slots_;
}

void Pkcs11Instance::dropAllSlots() {
    // Declared before the lock and so destroyed after it: slots whose last reference goes here are
    // torn down with the mutex already free.
    std::vector<std::shared_ptr<Slot>> dropped;
    const std::lock_guard<std::mutex> lock(slotsMutex_);
    dropped.swap(slots_);
}

// Serves both steps of the PKCS#11 protocol: a null list asks only for the count, otherwise
// `pulCount` gives the room in the list on entry. One slot may contribute several identifiers.
void Pkcs11Instance::getSlotList(CK_BBOOL& tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    getDevices();
    const std::vector<std::shared_ptr<Slot>> listed = slots();
    Log::log("Pkcs11Instance::getSlotList: %d", static_cast<int>(listed.size()));
    CK_ULONG count = 0;
    CK_ULONG written = 0;
    CK_RV rv = CKR_OK;
    for (const std::shared_ptr<Slot>& slot : listed) {
        slot->refreshSlot();
        const std::vector<CK_SLOT_ID> slotIDs = slot->getSubslots(tokenPresent != CK_FALSE);
        // With tokenPresent set, a slot is left out only if it has neither an inserted token nor a
        // card; a card without a recognised token still counts.
        if (tokenPresent != CK_FALSE && !slot->isTokenInserted() && !slot->isCardPresent()) {
            continue;
        }
        count += slotIDs.size();
        if (pSlotList == nullptr) {
            continue;
        }
        // The count only grows, so after the first slot that does not fit nothing more is written,
        // though counting goes on. With room for 2 and slots of 1 and 2 identifiers, one is
        // written, the count becomes 3 and the call fails.
        if (count > *pulCount) {
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            for (const CK_SLOT_ID slotID : slotIDs) {
                pSlotList[written++] = slotID;
            }
        }
    }
    *pulCount = count;
    // Thrown only after the full count is stored, so the caller learns how much room is needed.
    if (rv != CKR_OK) {
        throw Pkcs11Exception(rv);
    }
}

std::vector<std::shared_ptr<Slot>> Pkcs11Instance::getSlotList() {
    getDevices();
    return slots();
}

// Compares both ways: slots whose card is on no listed device go first, then devices without a
// slot get one. Slots that still match are kept, along with their state.
void Pkcs11Instance::getDevices() {
    const std::vector<std::shared_ptr<Device>> devices = deviceMonitor_->getDeviceList();
    const auto hasCard = [&devices](const Slot& slot) {
        return std::any_of(devices.begin(), devices.end(), [&slot](const std::shared_ptr<Device>& device) {
            return slot.holdsCardOf(*device);
        });
    };
    std::vector<std::shared_ptr<Slot>> vanished;
    for (const std::shared_ptr<Slot>& slot : slots()) {
        if (!hasCard(*slot)) {
            // Tokens are deleted while the slot is still in the list; `vanished` then holds the
            // slot after its removal.
            slot->deleteTokens();
            vanished.push_back(slot);
        }
    }
    removeSlots(vanished);
    for (const std::shared_ptr<Device>& device : devices) {
        if (!firstSlot([&device](const Slot& slot) { return slot.holdsCardOf(*device); })) {
            addSlot(device);
        }
    }
    // The vanished slots go only now, so a slot added above never takes the identifier of one removed.
}

// Matches by object identity and keeps the order of the rest, though their positions move up. Both
// callers still hold the removed slots, so none is destroyed under the lock.
void Pkcs11Instance::removeSlots(const std::vector<std::shared_ptr<Slot>>& removed) {
    const std::lock_guard<std::mutex> lock(slotsMutex_);
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                [&removed](const std::shared_ptr<Slot>& slot) {
                                    return std::find(removed.begin(), removed.end(), slot) != removed.end();
                                }),
                 slots_.end());
}

void Pkcs11Instance::addSlot(const std::shared_ptr<Device>& device) {
    if (!device) {
        return;
    }
    Log::begin("Pkcs11Instance::addSlot");
    const auto slot = std::make_shared<Slot>(device, slotIdManager_, slotMutex_);
    {
        // Locked for the insertion alone; the refresh below runs without the list mutex, when the
        // slot is already visible to other threads.
        const std::lock_guard<std::mutex> lock(slotsMutex_);
        slots_.push_back(slot);
    }
    slot->refreshSlot();
    slot->setEvent(slot->getSlotId());
    Log::end("Pkcs11Instance::addSlot");
}

// Throws for an unknown identifier, so the result is never null; existSlot is the variant that
// just answers.
std::shared_ptr<Slot> Pkcs11Instance::getSlot(CK_SLOT_ID slotID) const {
    if (std::shared_ptr<Slot> slot =
            firstSlot([slotID](const Slot& s) { return s.containsSlotId(slotID); })) {
        return slot;
    }
    throw Pkcs11Exception(CKR_SLOT_ID_INVALID);
}

std::shared_ptr<Slot> Pkcs11Instance::getSlotFromSession(CK_SESSION_HANDLE hSession) const {
    if (std::shared_ptr<Slot> slot =
            firstSlot([hSession](const Slot& s) { return s.isSessionOwner(hSession); })) {
        return slot;
    }
    throw Pkcs11Exception(CKR_SESSION_HANDLE_INVALID);
}

bool Pkcs11Instance::existSlot(CK_SLOT_ID slotID) const {
    return firstSlot([slotID](const Slot& s) { return s.containsSlotId(slotID); }) != nullptr;
}

bool Pkcs11Instance::existSlot(const hv::util::string::String& name) const {
    return firstSlot([&name](const Slot& s) { return s.getSlotName() == name; }) != nullptr;
}

// An unknown slot throws, while a missing token comes back as a return code that tells an
// unrecognised card from no card; `pInfo` is then left untouched.
CK_RV Pkcs11Instance::getTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) const {
    const std::shared_ptr<Slot> slot = getSlot(slotID);
    if (const std::shared_ptr<Token> token = slot->getToken(slotID)) {
        *pInfo = token->getTokenInfo();
        return CKR_OK;
    }
    return slot->isCardPresent() ? CKR_TOKEN_NOT_RECOGNIZED : CKR_TOKEN_NOT_PRESENT;
}

// Refreshes the slots already listed but does not ask the monitor for new or vanished devices.
std::size_t Pkcs11Instance::getNumberOfSlots(bool /*tokenPresent*/) {
    std::size_t count = 0;
    for (const std::shared_ptr<Slot>& slot : slots()) {
        slot->refreshSlot();
        count += slot->getNumberOfSubslots(true);
    }
    return count;
}

// Waiting threads are woken first, then each slot is finalised, and the list is emptied last.
void Pkcs11Instance::finalize() {
    slotEventCondition_.notify_all();
    for (const std::shared_ptr<Slot>& slot : slots()) {
        slot->finalize();
    }
    dropAllSlots();
}

// Gives the first slot of that reader with its position in the snapshot. Position 0 also goes with
// a null slot, so callers must test the slot.
std::pair<std::shared_ptr<Slot>, std::size_t> Pkcs11Instance::slotOfReader(
    const hv::util::string::String& readerName) const {
    const auto listed = slots();
    for (std::size_t position = 0; position < listed.size(); ++position) {
        if (listed[position]->getReaderName() == readerName) {
            return {listed[position], position};
        }
    }
    return {nullptr, 0};
}

// Always throws; slots are added through getDevices.
void Pkcs11Instance::notifyReaderInserted(const hv::util::string::String& /*readerName*/) {
    throw DeviceException(0x8010001F);
}

// The position is taken before the removal, which shifts the later slots, and the event is set
// while the slot is still listed. An unknown reader is ignored.
void Pkcs11Instance::notifyReaderRemoved(const hv::util::string::String& readerName) {
    const auto [slot, position] = slotOfReader(readerName);
    if (slot) {
        slot->deleteTokens();
        slot->setEvent(position);
        removeSlots({slot});
    }
}

// Only the tokens go; the slot itself stays in the list.
void Pkcs11Instance::notifySmartCardRemoved(const hv::util::string::String& readerName) {
    const auto [slot, position] = slotOfReader(readerName);
    if (slot) {
        slot->deleteTokens();
        slot->setEvent(position);
    }
}

// The refresh comes before the event, so the slot is up to date once the event is seen.
void Pkcs11Instance::notifySmartCardInserted(const hv::util::string::String& readerName) {
    const auto [slot, position] = slotOfReader(readerName);
    if (slot) {
        slot->refreshSlot();
        slot->setEvent(position);
    }
}

void Pkcs11Instance::notifySmartCardChanged(const hv::util::string::String& readerName) {
    const auto [slot, position] = slotOfReader(readerName);
    if (slot) {
        slot->setEvent(position);
    }
}

// Events are set on every slot before the list is emptied; the snapshot keeps the slots alive
// until the method returns.
void Pkcs11Instance::notifyServiceStoped() {
    const auto listed = slots();
    for (std::size_t position = 0; position < listed.size(); ++position) {
        listed[position]->setEvent(position);
    }
    dropAllSlots();
}

}  // namespace pkcs11
