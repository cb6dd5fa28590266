#include "P11/device/Device.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "P11/device/DeviceException.h"
#include "P11/trace/Log.h"
#include "RepoClient/RepoClient.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

// Ties a signature's cancel handle to the client that waits for it while this object lives. The
// canceller holds its own reference to the client: it may run on another thread just as the wait
// ends.
class CancelBinding {
public:
    CancelBinding(std::shared_ptr<SignatureCancel> cancel, const std::shared_ptr<RepoClient>& client)
        : cancel_(std::move(cancel)) {
        if (cancel_) {
            cancel_->setCanceller([client] { client->cancel(); });
        }
    }
    ~CancelBinding() {
        if (cancel_) {
            cancel_->clearCanceller();
        }
    }
    CancelBinding(const CancelBinding&) = delete;
    CancelBinding& operator=(const CancelBinding&) = delete;

private:
    const std::shared_ptr<SignatureCancel> cancel_;
};

// The outcome of a finished request node: its signature bytes, or the failure its state stands for.
std::shared_ptr<core::u1Array> signatureOf(const nlohmann::json& node) {
    const nlohmann::json& data = node.at("data");
    const std::string state = data.at("state").get<std::string>();
    if (state == "error") {
        throw Pkcs11Exception(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    if (state == "cancelled") {
        throw Pkcs11Exception(CKR_FUNCTION_CANCELED);
    }
    const auto value = data.find("value");
    if (value == data.end()) {
        throw Pkcs11Exception(CKR_FUNCTION_FAILED);
    }
    return std::make_shared<core::u1Array>(RepoClient::fromBase64(value->get<std::string>()));
}

// The product's bounds, except that a request left without a reply in time ends the signature:
// the delete of its request node would only wait as long again on a server that does not answer.
RepoClientLimits signatureLimits() {
    RepoClientLimits limits;
    limits.giveUpAfterTimeout = true;
    return limits;
}

// The one line a failed remote signature leaves on the host's standard error.
void reportException(const std::exception& exception) {
    std::string text = exception.what();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::fprintf(stderr, "Exception: %s\n", text.c_str());
}

}  // namespace

Device::Device(const std::string& readerName, const CardData& card) : card_(card), readerName_(readerName) {}

Device::~Device() = default;

const CardData* Device::getCardData() const { return &card_; }

hv::util::string::String Device::getReaderName() const { return readerName_; }

std::int64_t Device::getDeviceID() const { return card_.serverChangeCounter; }

bool Device::isSameCard(const Device& other) const {
    return card_.path == other.card_.path && card_.serverChangeCounter == other.card_.serverChangeCounter;
}

bool Device::isSmartCardPresent() const { return true; }

bool Device::isPinInitialized() const { return true; }

void Device::verifyPin(std::uint8_t /*pinRole*/, const core::u1Array* /*pin*/) { pinVerified_ = true; }

void Device::beginTransaction() {}

void Device::endTransaction() {}

void Device::saveCache() {}

std::uint8_t Device::containerCount() const { return static_cast<std::uint8_t>(card_.keys.size()); }

std::shared_ptr<core::u1Array> Device::sign(const std::uint8_t& keyIndex, const std::uint8_t& /*keySpec*/,
                                            tavrel::CryptoMechanism& mechanism, core::u1Array* data,
                                            const std::shared_ptr<SignatureCancel>& cancel) {
    try {
        const std::shared_ptr<RepoClient> client = RepoClient::create(
            signatureLimits(), [](const std::string& why) { Log::error("Device::sign", why.c_str()); });
        if (!client) {
            throw Pkcs11Exception(CKR_FUNCTION_FAILED);
        }
        const CancelBinding binding(cancel, client);
        if (client->cancelFlag()) {
            // Cancelled before anything was asked: no request to take back.
            throw Pkcs11Exception(CKR_FUNCTION_CANCELED);
        }
        CardData card = card_;
        std::string requestPath;
        if (!client->CreateSignatureRequest(card, card_.keys.at(keyIndex).keyId, mechanism,
                                            RepoClient::get_calling_process_name(), data->ToVector(),
                                            requestPath)) {
            throw Pkcs11Exception(CKR_FUNCTION_FAILED);
        }
        nlohmann::json node;
        if (!client->GetSignature(requestPath, node)) {
            throw Pkcs11Exception(CKR_FUNCTION_FAILED);
        }
        return signatureOf(node);
    } catch (const Pkcs11Exception&) {
        throw;
    } catch (const std::exception& e) {
        reportException(e);
        throw Pkcs11Exception(CKR_FUNCTION_FAILED);
    }
}

std::uint8_t Device::getTriesRemaining(std::uint8_t /*pinReference*/) { unsupported(); }

std::uint8_t Device::administratorGetTriesRemaining() { unsupported(); }

void Device::administratorLogin(const core::u1Array* /*pin*/) { unsupported(); }

void Device::createFile(const std::string& /*path*/, const std::string& /*fileName*/, bool /*privateFile*/,
                        int /*access*/) {
    unsupported();
}

void Device::writeFile(const std::string& /*path*/, const std::string& /*fileName*/,
                       const core::u1Array* /*data*/, bool /*create*/) {
    unsupported();
}

std::vector<std::string> Device::enumFiles(const std::string& /*directory*/) { unsupported(); }

KeyContainer Device::containerGet(std::uint8_t /*index*/) { unsupported(); }

void Device::unsupported() { throw DeviceException("SCARD_E_UNSUPPORTED_FEATURE", 0); }

DeviceTransaction::DeviceTransaction(Device& device) : device_(device) { device_.beginTransaction(); }

DeviceTransaction::~DeviceTransaction() { device_.endTransaction(); }

}  // namespace pkcs11
