#pragma once

#include <Poco/Path.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/SubscribeSocket.h"
#include "Protocol/zmq/connectToOwnListener.h"
#include "RepoClient/CardData.h"
#include "RepoClient/CryptoMechanism.h"
#include "RepoClient/RepoClientLimits.h"

// The client side of the repository protocol: finds the server through its run file, sends one
// bounded JSON-RPC request at a time, reads readers and cards into records, and places and awaits
// signature requests. Both sockets connect only to listeners of this process's user: a port held
// by nobody or by another user counts as no server, and the refusal report hears why. One object
// per use; not for concurrent use by several threads, except `cancel`, `stopSubscriber` and
// `abandonRequests`, which any thread may call.
class RepoClient {
public:
    using json = nlohmann::json;
    using Bytes = std::vector<std::uint8_t>;
    using ReaderCards = std::vector<std::pair<std::string, std::string>>;
    using Limits = RepoClientLimits;
    using RefusalReport = zmqlayer::RefusalReport;

    // The request socket connects at the first request; the subscription at construction, or at its
    // first use when the limits say so. `refused` hears each time one of them finds no server of this
    // user at its port.
    RepoClient(unsigned short requestPort, unsigned short publisherPort, Limits limits = Limits(),
               const RefusalReport& refused = {});
    ~RepoClient();
    RepoClient(const RepoClient&) = delete;
    RepoClient& operator=(const RepoClient&) = delete;

    // Discovery through the run file.
    static std::string getEnv(const std::string& name);
    static Poco::Path get_server_config_path();
    static bool is_server_available();
    static bool get_ports(int& requestPort, int& publisherPort);
    // A client for the ports of the run file (narrowed to 16 bits), or empty when they cannot be read.
    static std::shared_ptr<RepoClient> create(const Limits& limits = Limits(),
                                              const RefusalReport& refused = {});

    // Request channel. True when a JSON-RPC response came back; an error reply leaves a null result.
    // False on anything else (no server of this user, no reply in time, a reply that is no response,
    // params that are not UTF-8); the result is then unchanged.
    bool send_request(unsigned int id, const std::string& method, const json& params, json& result);
    // The next request id of the process, from 10000 on.
    static unsigned int get_id();
    // Whether a request of this client got no reply in time, or found no server of this user.
    bool timedOut() const;
    // The request under way, and every later one, fails soon as one that got no reply in time: for a
    // client whose server has announced its stop.
    void abandonRequests();

    // The subscription to the server's change notifications, for an owner's receive loop, which
    // ends when `cancelFlag` is raised. Made here at the first call when the limits ask for it; one
    // that found no server of this user receives nothing.
    zmqlayer::SubscribeSocket& getSubscriber();
    const std::atomic<bool>& cancelFlag() const;
    // Raise the cancel flag: `GetSignature` and the receive loops on the subscription end soon.
    void cancel();
    void stopSubscriber();

    // Cards.
    ReaderCards card_in_reader();
    std::vector<CardData> get_card_data(bool onlyCardsInReaders);
    static Bytes fromHex(const std::string& text);
    static Bytes fromBase64(const std::string& text);
    static std::string toBase64(const Bytes& bytes);

    // Signature requests. Creates "<card path>/signatures/<timestamp>" in state "new"; false when a
    // request fails or the server refuses the node. Requests of the whole process are placed one at
    // a time.
    bool CreateSignatureRequest(CardData& card, std::string keyId, tavrel::CryptoMechanism algorithm,
                                const std::string& description, Bytes input, std::string& requestPath);
    // Waits until the request is "done", "error" or "cancelled", deletes it and gives true with its
    // last read result. False when the server stops or is replaced, on `cancel`, on a failed read
    // and at `Limits::signatureLimit`.
    bool GetSignature(const std::string& requestPath, json& node);
    // Microseconds since the Unix epoch, in decimal.
    static std::string get_timestamp();
    // Replaces the clock that names new signature requests.
    void setTimestampSource(std::function<std::string()> source);
    std::string nextTimestamp() const;
    const Limits& limits() const;

    // The fixed description "get_calling_process_name" the token module gives every request.
    static std::string get_calling_process_name();
    // How the client names its process in a signature request.
    static std::string get_calling_process_name_A();
    static std::string get_calling_process_exe_name_A();
    static unsigned int get_calling_process_pid();

private:
    static std::atomic<unsigned int> id;

    Limits _limits;
    RefusalReport _refused;
    zmqlayer::RequestClient _requests;
    std::string _publisherEndpoint;
    std::once_flag _subscribed;
    std::unique_ptr<zmqlayer::SubscribeSocket> _subscriber;
    std::atomic<bool> _cancelled{false};
    bool _timedOut = false;
    std::function<std::string()> _timestampSource;
};
