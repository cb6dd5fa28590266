#pragma once

#include <p11-kit/pkcs11.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "P11/token/Session.h"
#include "P11/token/Token.h"
#include "core/Pkcs11Exception.h"

// Stands in for the token's signing step while it lives: records what each signature hands over,
// then writes the modulus length of signature bytes, raises a return value, or blocks until
// released or, when it heeds the signature's cancel handle, cancelled. A wait that outlasts the
// hang bound fails with CKR_FUNCTION_FAILED.
class FakeSignStep {
public:
    struct Call {
        CK_MECHANISM_TYPE mechanism;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> keyModulus;
        std::vector<std::uint8_t> keyLabel;
    };

    FakeSignStep() {
        pkcs11::Token::setSignStep(
            [this](pkcs11::Token&, const pkcs11::Token::SignatureRequest& request) { step(request); });
    }
    ~FakeSignStep() { pkcs11::Token::setSignStep(nullptr); }
    FakeSignStep(const FakeSignStep&) = delete;
    FakeSignStep& operator=(const FakeSignStep&) = delete;

    // The byte every signature is made of.
    static constexpr std::uint8_t signatureByte = 0x5A;

    void raises(CK_RV rv) {
        const std::lock_guard<std::mutex> lock(mutex_);
        raises_ = rv;
    }
    void blocks(bool heedsCancel = true) {
        const std::lock_guard<std::mutex> lock(mutex_);
        blocks_ = true;
        heedsCancel_ = heedsCancel;
        released_ = false;
    }
    int blocked() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return blocked_;
    }
    // True once a signature waits in the step.
    bool waitUntilBlocked(std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return blocked_ > 0; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<Call> calls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static std::vector<std::uint8_t> bytesOf(const core::u1Array* array) {
        return array ? array->ToVector() : std::vector<std::uint8_t>();
    }

    void step(const pkcs11::Token::SignatureRequest& request) {
        std::unique_lock<std::mutex> lock(mutex_);
        calls_.push_back({request.mechanism, bytesOf(&request.data), bytesOf(request.key.m_pModulus.get()),
                          bytesOf(request.key.m_pLabel.get())});
        if (raises_) {
            throw pkcs11::Pkcs11Exception(*raises_);
        }
        if (blocks_) {
            const std::shared_ptr<pkcs11::SignatureCancel> cancel = request.session.getSignatureCancel();
            // Shared: a raise that began just before the step ends may still write it.
            const auto cancelled = std::make_shared<bool>(false);
            lock.unlock();
            cancel->setCanceller([this, cancelled] {
                const std::lock_guard<std::mutex> guard(mutex_);
                *cancelled = true;
                changed_.notify_all();
            });
            lock.lock();
            ++blocked_;
            changed_.notify_all();
            const bool ended = changed_.wait_for(lock, std::chrono::seconds(60),
                                                 [&] { return released_ || (heedsCancel_ && *cancelled); });
            const bool wasCancelled = heedsCancel_ && *cancelled;
            --blocked_;
            lock.unlock();
            cancel->clearCanceller();
            if (!ended) {
                throw pkcs11::Pkcs11Exception(CKR_FUNCTION_FAILED);
            }
            if (wasCancelled) {
                throw pkcs11::Pkcs11Exception(CKR_FUNCTION_CANCELED);
            }
        }
        std::memset(request.output, signatureByte, request.key.m_pModulus->GetLength());
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::optional<CK_RV> raises_;
    bool blocks_ = false;
    bool heedsCancel_ = true;
    bool released_ = false;
    int blocked_ = 0;
};
