#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The shared module as a host application holds it: loaded with dlopen at first use and reached
// only through its function list; unloaded when the test program ends.
class HostModule {
public:
    static CK_FUNCTION_LIST& functions() {
        static const HostModule loaded;
        return *loaded._functions;
    }

    HostModule(const HostModule&) = delete;
    HostModule& operator=(const HostModule&) = delete;

private:
    HostModule() : _handle(::dlopen(P11_MODULE, RTLD_NOW | RTLD_LOCAL)) {
        if (_handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        const auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(::dlsym(_handle, "C_GetFunctionList"));
        if (getFunctionList == nullptr || getFunctionList(&_functions) != CKR_OK || _functions == nullptr)
            throw std::runtime_error("no function list");
    }
    ~HostModule() { ::dlclose(_handle); }

    void* _handle;
    CK_FUNCTION_LIST_PTR _functions = nullptr;
};

// The library initialised for the object's lifetime; every test leaves it finalised.
class InitializedModule {
public:
    InitializedModule() : p11(HostModule::functions()) { EXPECT_EQ(CKR_OK, p11.C_Initialize(nullptr)); }
    ~InitializedModule() { p11.C_Finalize(nullptr); }
    InitializedModule(const InitializedModule&) = delete;
    InitializedModule& operator=(const InitializedModule&) = delete;

    // The slot list by the two-call protocol.
    std::vector<CK_SLOT_ID> slotList() const {
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, p11.C_GetSlotList(CK_FALSE, nullptr, &count));
        std::vector<CK_SLOT_ID> slots(count);
        EXPECT_EQ(CKR_OK, p11.C_GetSlotList(CK_FALSE, slots.data(), &count));
        slots.resize(count);
        return slots;
    }

    // Takes every queued slot event.
    void drainEvents() const {
        CK_SLOT_ID slotID = 0;
        while (p11.C_WaitForSlotEvent(CKF_DONT_BLOCK, &slotID, nullptr) == CKR_OK) {
        }
    }

    CK_FUNCTION_LIST& p11;
};

// Runs a step when the scope ends: declared after the threads of a test, it finalises the library
// or raises a flag, so that a failed check still ends what those threads wait for.
class OnExit {
public:
    explicit OnExit(std::function<void()> step) : _step(std::move(step)) {}
    ~OnExit() { _step(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> _step;
};
