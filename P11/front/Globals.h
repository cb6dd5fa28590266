#pragma once

#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace pkcs11 {
class DeviceMonitor;
class Pkcs11Instance;
class SlotIdManager;
}  // namespace pkcs11

// The module-wide state, from the module's load to its unload.
class Globals {
    // Only the load hook makes the one object.
    struct Key {
        explicit Key() = default;
    };

public:
    explicit Globals(Key key);
    ~Globals();
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // The state while the module is loaded, otherwise null.
    static Globals* instance();
    // The state while the module is loaded; throws std::logic_error once unloading has begun.
    static Globals& current();
    static std::string getVersion();
    // "Halvenor PKCS#11 Quillora module v<version>, timestamp: <build date and time>".
    static const std::string& getLibraryInfo();

    // The API lock, held by the exported functions that work on the instance.
    boost::mutex& getApiMutex();
    // Held while a slot rebuilds its token.
    boost::mutex& getSlotMutex();

    // Set means initialised. Read and replaced atomically: exports without the API lock test it.
    std::shared_ptr<pkcs11::Pkcs11Instance> getPkcs11Instance() const;
    void setPkcs11Instance(const std::shared_ptr<pkcs11::Pkcs11Instance>& instance);
    // Renewed by every successful C_Finalize; slots may give identifiers back from any thread.
    std::shared_ptr<pkcs11::SlotIdManager> getSlotIdManager() const;
    void setSlotIdManager(const std::shared_ptr<pkcs11::SlotIdManager>& manager);
    // Made at load and kept for the module's life.
    const std::shared_ptr<pkcs11::DeviceMonitor>& getDeviceMonitor() const;

private:
    class LoadHooks;
    static const LoadHooks loadHooks;

    void onLoad();
    void onUnload();

    static std::shared_ptr<Globals> _instance;
    static std::atomic<bool> _valid;

    boost::mutex apiMutex;
    boost::mutex slotMutex;
    std::shared_ptr<pkcs11::Pkcs11Instance> pkcs11Instance;
    std::shared_ptr<pkcs11::SlotIdManager> slotIdManager;
    std::shared_ptr<pkcs11::DeviceMonitor> deviceMonitor;
};

// The wait of a blocking C_WaitForSlotEvent. C_Finalize raises g_FinalizeCount under
// g_WaitForSlotEventMutex before it wakes the waiters, so a waiter that tests the count as its
// predicate never misses a C_Finalize that ran just before its wait began.
extern boost::mutex g_WaitForSlotEventMutex;
extern boost::condition_variable g_WaitForSlotEventCondition;
extern std::uint64_t g_FinalizeCount;
