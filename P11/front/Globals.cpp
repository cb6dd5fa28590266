#include "P11/front/Globals.h"

#include <stdexcept>

#include "P11/device/DeviceMonitor.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/SlotIdManager.h"
#include "P11/trace/LoggingSetup.h"

namespace {
const char _rcsId[] =
    "$Id: Halvenor PKCS#11 Quillora module vlib_version, timestamp: " __DATE__ " " __TIME__ " $";
}  // namespace

boost::mutex g_WaitForSlotEventMutex;
boost::condition_variable g_WaitForSlotEventCondition;
std::uint64_t g_FinalizeCount = 0;

std::shared_ptr<Globals> Globals::_instance;
std::atomic<bool> Globals::_valid{false};

// Stands in for the module's load and unload hooks. Its one object, defined after the statics it
// fills, is made when the module is loaded, before the host can call any exported function. It
// uses no other file's statics, whose construction order is unspecified.
class Globals::LoadHooks {
public:
    // DLL_PROCESS_ATTACH. The repository is not contacted and no instance exists yet.
    LoadHooks() {
        _instance = std::make_shared<Globals>(Key());
        _instance->setSlotIdManager(std::make_shared<pkcs11::SlotIdManager>());
        _instance->deviceMonitor = std::make_shared<pkcs11::DeviceMonitor>();
    }
    // DLL_PROCESS_DETACH: nothing to do; the state goes with Globals::_instance.
    ~LoadHooks() = default;
};

const Globals::LoadHooks Globals::loadHooks;

Globals::Globals(Key /*key*/) {
    onLoad();
    _valid = true;
}

Globals::~Globals() {
    onUnload();
    _valid = false;
}

Globals* Globals::instance() { return _valid ? _instance.get() : nullptr; }

Globals& Globals::current() {
    Globals* const globals = instance();
    if (globals == nullptr) {
        throw std::logic_error("module state used after unload");
    }
    return *globals;
}

std::string Globals::getVersion() { return "0.1"; }

const std::string& Globals::getLibraryInfo() {
    static const std::string info = [] {
        const std::string id(_rcsId);
        const std::string prefix = "$Id: ";
        std::string text = id.substr(prefix.size(), id.size() - prefix.size() - std::string(" $").size());
        const std::string placeholder = "lib_version";
        text.replace(text.find(placeholder), placeholder.size(), getVersion());
        return text;
    }();
    return info;
}

boost::mutex& Globals::getApiMutex() { return apiMutex; }

boost::mutex& Globals::getSlotMutex() { return slotMutex; }

std::shared_ptr<pkcs11::Pkcs11Instance> Globals::getPkcs11Instance() const {
    return std::atomic_load(&pkcs11Instance);
}

void Globals::setPkcs11Instance(const std::shared_ptr<pkcs11::Pkcs11Instance>& instance) {
    std::atomic_store(&pkcs11Instance, instance);
}

std::shared_ptr<pkcs11::SlotIdManager> Globals::getSlotIdManager() const {
    return std::atomic_load(&slotIdManager);
}

void Globals::setSlotIdManager(const std::shared_ptr<pkcs11::SlotIdManager>& manager) {
    std::atomic_store(&slotIdManager, manager);
}

const std::shared_ptr<pkcs11::DeviceMonitor>& Globals::getDeviceMonitor() const { return deviceMonitor; }

void Globals::onLoad() {}

// Module logging ends with the module.
void Globals::onUnload() { ReleaseLogging(); }
