#pragma once

#include <functional>
#include <mutex>

namespace pkcs11 {

// The cancel handle of one signature in flight. Closing its session, dropping its token or
// finalising the library raises it without waiting for the signature; whoever waits for the
// signing service ties that wait to the handle through a canceller, so the wait ends soon after.
class SignatureCancel {
public:
    SignatureCancel() = default;
    SignatureCancel(const SignatureCancel&) = delete;
    SignatureCancel& operator=(const SignatureCancel&) = delete;

    // Marks the handle raised and runs the canceller, once, on the raising thread.
    void raise();
    bool raised() const;
    // The canceller runs when the handle is raised, at once when it already is. It must keep alive
    // what it uses: it may run on another thread just as its owner lets go of it.
    void setCanceller(std::function<void()> canceller);
    void clearCanceller();

private:
    mutable std::mutex mutex_;
    bool raised_ = false;
    std::function<void()> canceller_;
};

}  // namespace pkcs11
