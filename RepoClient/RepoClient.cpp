/*
 * Gives callers one object for the repository's requests and its published messages. Card walks,
 * signature requests and signature waits are handed to helper classes that work on this client,
 * and the walks come back through send_request for each node they read. Failures in send_request
 * become false rather than exceptions. The timeout and cancel flags are shared by all who use the
 * client, and the code here sets them without clearing them again.
 */
#include "RepoClient/RepoClient.h"

#include "Protocol/jsonrpc/Parser.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/loopbackEndpoint.h"
#include "RepoClient/ByteCodec.h"
#include "RepoClient/CardCatalog.h"
#include "RepoClient/ProcessIdentity.h"
#include "RepoClient/RunFile.h"
#include "RepoClient/SignatureRequest.h"
#include "RepoClient/SignatureWait.h"

namespace {

// The longest reply the client takes.
constexpr std::size_t maxReplySize = zmqlayer::FrameLimits::kKept;

// The walks read each node with a "read" request of their own.
CardCatalog catalogOf(RepoClient& client) {
    // The client is captured by reference, so the catalog must not outlive it; the callers below
    // use it within a single expression.
    return CardCatalog([&client](const std::string& subject) -> std::optional<nlohmann::json> {
        nlohmann::json result;
        if (!client.send_request(RepoClient::get_id(), "read", {{"subject", subject}}, result))
            return std::nullopt;
        return result;
    });
}

}  // namespace

// Shared by all clients of the process and atomic, so concurrent requests get different ids. The
// first one is 10000.
std::atomic<unsigned int> RepoClient::id{10000};

RepoClient::RepoClient(unsigned short requestPort, unsigned short publisherPort, Limits limits,
                       const RefusalReport& refused)
    : _limits(limits),
      _refused(refused),
      _requests(requestPort, limits.requestTimeout, limits.sendBound, refused),
      _publisherEndpoint(zmqlayer::loopbackEndpoint(publisherPort)),
      _timestampSource(&RepoClient::get_timestamp) {
    // Subscribing early matters because a ZeroMQ publisher does not keep messages for subscribers
    // that connect later.
    if (!limits.subscribeAtFirstUse) getSubscriber();
}

// Raises the flag for whoever polls it but does not wait for them, so users of the client must be
// done before it is destroyed.
RepoClient::~RepoClient() { cancel(); }

std::string RepoClient::getEnv(const std::string& name) { return RunFile::getEnv(name); }

Poco::Path RepoClient::get_server_config_path() { return RunFile::path(); }

bool RepoClient::is_server_available() { return RunFile::exists(); }

bool RepoClient::get_ports(int& requestPort, int& publisherPort) {
    return RunFile::readPorts(requestPort, publisherPort);
}

// An empty pointer means that the run file gave no ports; no socket is made in that case.
std::shared_ptr<RepoClient> RepoClient::create(const Limits& limits, const RefusalReport& refused) {
    int requestPort = 0;
    int publisherPort = 0;
    if (!get_ports(requestPort, publisherPort)) return {};
    return std::make_shared<RepoClient>(static_cast<unsigned short>(requestPort),
                                        static_cast<unsigned short>(publisherPort), limits, refused);
}

bool RepoClient::send_request(unsigned int requestId, const std::string& method, const json& params,
                              json& result) {
    // With giveUpAfterTimeout set, one timeout makes later requests fail at once, so a long walk
    // does not wait out the bound for each node.
    if (_timedOut && _limits.giveUpAfterTimeout) return false;
    try {
        const std::string text =
            jsonrpc::Request(static_cast<std::int64_t>(requestId), method, params).toString();
        const auto reply = _requests.request(text);
        // Keeps an earlier timeout even when this request was answered.
        _timedOut = _timedOut || _requests.timedOut();
        // The size is checked before parsing, so an oversized reply is refused unparsed.
        if (!reply || reply->size() > maxReplySize) return false;
        // The caller's result is replaced only once parsing has succeeded; an exception leaves it
        // as it was.
        result = jsonrpc::parseResponse(*reply).takeResult();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

unsigned int RepoClient::get_id() { return id++; }

bool RepoClient::timedOut() const { return _timedOut; }

void RepoClient::abandonRequests() { _requests.abandon(); }

// Concurrent first callers wait for one construction and then share the socket. If the constructor
// raises, call_once stays open and the next call tries again.
zmqlayer::SubscribeSocket& RepoClient::getSubscriber() {
    std::call_once(_subscribed, [this] {
        _subscriber = std::make_unique<zmqlayer::SubscribeSocket>(_publisherEndpoint, _refused);
    });
    return *_subscriber;
}

const std::atomic<bool>& RepoClient::cancelFlag() const { return _cancelled; }

void RepoClient::cancel() { _cancelled = true; }

// Does the same as cancel: the subscriber object stays in place, and a loop that polls cancelFlag
// has to end by itself.
void RepoClient::stopSubscriber() { _cancelled = true; }

RepoClient::ReaderCards RepoClient::card_in_reader() { return catalogOf(*this).cardsInReaders(); }

std::vector<CardData> RepoClient::get_card_data(bool onlyCardsInReaders) {
    return catalogOf(*this).cards(onlyCardsInReaders);
}

RepoClient::Bytes RepoClient::fromHex(const std::string& text) { return ByteCodec::fromHex(text); }

RepoClient::Bytes RepoClient::fromBase64(const std::string& text) { return ByteCodec::fromBase64(text); }

std::string RepoClient::toBase64(const Bytes& bytes) { return ByteCodec::toBase64(bytes); }

bool RepoClient::CreateSignatureRequest(CardData& card, std::string keyId, tavrel::CryptoMechanism algorithm,
                                        const std::string& description, Bytes input,
                                        std::string& requestPath) {
    return SignatureRequest(*this).create(card, keyId, algorithm, description, input, requestPath);
}

bool RepoClient::GetSignature(const std::string& requestPath, json& node) {
    return SignatureWait(*this, requestPath).run(node);
}

// Microseconds since the system clock's epoch as decimal text, so one second after it gives
// "1000000". Setting the clock back can make a later value smaller.
std::string RepoClient::get_timestamp() {
    using namespace std::chrono;
    return std::to_string(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

// The source must be callable, since nextTimestamp invokes it without a check.
void RepoClient::setTimestampSource(std::function<std::string()> source) {
    _timestampSource = std::move(source);
}

std::string RepoClient::nextTimestamp() const { return _timestampSource(); }

const RepoClient::Limits& RepoClient::limits() const { return _limits; }

// Returns this fixed text, unlike the two methods below, which ask ProcessIdentity.
std::string RepoClient::get_calling_process_name() { return "get_calling_process_name"; }

std::string RepoClient::get_calling_process_name_A() { return ProcessIdentity::name(); }

// Gives the same text as the method above, with the path's directories left in.
std::string RepoClient::get_calling_process_exe_name_A() { return ProcessIdentity::name(); }

unsigned int RepoClient::get_calling_process_pid() { return ProcessIdentity::pid(); }
