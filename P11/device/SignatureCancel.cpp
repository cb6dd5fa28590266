/*
 * Whichever of raise and setCanceller takes the mutex second runs the canceller. It runs after the
 * mutex is released, so it may call back into the handle without deadlock.
 */
#include "P11/device/SignatureCancel.h"

#include <utility>

namespace pkcs11 {

void SignatureCancel::raise() {
    std::function<void()> canceller;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (raised_) {
            return;
        }
        raised_ = true;
        canceller.swap(canceller_);
    }
    if (canceller) {
        canceller();
    }
}

bool SignatureCancel::raised() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
}

void SignatureCancel::setCanceller(std::function<void()> canceller) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!raised_) {
            canceller_ = std::move(canceller);
            return;
        }
    }
    // An earlier raise found no canceller and later ones return early, so it has to run here.
    if (canceller) {
        canceller();
    }
}

void SignatureCancel::clearCanceller() {
    const std::lock_guard<std::mutex> lock(mutex_);
    canceller_ = nullptr;
}

}  // namespace pkcs11
