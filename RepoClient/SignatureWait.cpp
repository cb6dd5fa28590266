/*
 * Waits for a signature request to reach a final state by combining published notifications with
 * polling. The loop in run alternates between receiveUntil, which hands the frames of one slice to
 * handleFrame, and a direct readNode. Both ways judge the state in readNode, which deletes the
 * node once the state is final. The outcome travels back up to run: Waiting keeps the loop going,
 * the other two end it.
 */
#include "RepoClient/SignatureWait.h"

#include <algorithm>

#include "Protocol/jsonrpc/Parser.h"
#include "RepoClient/RepoClient.h"
#include "RepoClient/RunFile.h"

using nlohmann::json;

namespace {

// The longest the wait goes without looking at the cancel flag.
constexpr std::chrono::milliseconds cancelCheckInterval{100};

bool isFinal(const std::string& state) { return state == "done" || state == "error" || state == "cancelled"; }

// "data"."state" of a read result, when it is text.
std::optional<std::string> stateOf(const json& result) {
    if (!result.is_object()) return std::nullopt;
    const auto data = result.find("data");
    if (data == result.end() || !data->is_object()) return std::nullopt;
    const auto state = data->find("state");
    if (state == data->end() || !state->is_string()) return std::nullopt;
    return state->get<std::string>();
}

}  // namespace

SignatureWait::SignatureWait(RepoClient& client, std::string requestPath)
    : _client(client), _path(std::move(requestPath)) {}

bool SignatureWait::run(json& node) {
    const auto& limits = _client.limits();
    // Taken before the first slice, so that a server replaced during the wait shows up as a
    // different pid text.
    _serverPid = RunFile::serverPid();
    const auto deadline = Clock::now() + limits.signatureLimit;
    auto slice = limits.firstSlice;
    for (;;) {
        auto outcome = receiveUntil(std::min(Clock::now() + slice, deadline), node);
        if (outcome != Outcome::Waiting) return outcome == Outcome::Finished;
        if (_client.cancelFlag()) {
            // A live request could still be approved and spend one of the key's uses.
            deleteNode();
            return false;
        }
        // The server clears request nodes itself when it stops or starts.
        if (!sameServerRunning()) return false;
        if (Clock::now() >= deadline) {
            deleteNode();
            return false;
        }
        outcome = readNode(node);
        if (outcome != Outcome::Waiting) return outcome == Outcome::Finished;
        // With the default limits the slices last 50, 100, 200, 400, 800 and then 1000 ms each, as
        // 1600 is cut to the longest slice.
        slice = std::min(slice * 2, limits.longestSlice);
    }
}

SignatureWait::Outcome SignatureWait::receiveUntil(Clock::time_point sliceEnd, json& node) {
    auto& subscriber = _client.getSubscriber();
    for (auto now = Clock::now(); now < sliceEnd && !_client.cancelFlag(); now = Clock::now()) {
        // Rounded up, since a remainder below one millisecond would otherwise become 0 ms and
        // could make the loop spin until the slice ends. With 250 ms left and no frames, the waits
        // are about 100, 100 and 50 ms.
        const auto wait =
            std::min(std::chrono::ceil<std::chrono::milliseconds>(sliceEnd - now), cancelCheckInterval);
        zmqlayer::SubscribeSocket::Received received;
        try {
            received = subscriber.receive(wait);
        } catch (const std::exception&) {
            return Outcome::Failed;
        }
        if (received.status != zmqlayer::SubscribeSocket::Received::Status::Frame) continue;
        try {
            const auto outcome = handleFrame(received.frame, node);
            if (outcome != Outcome::Waiting) return outcome;
        } catch (const std::exception&) {
            return Outcome::Failed;
        }
    }
    return Outcome::Waiting;
}

// Text that does not parse and notifications without a textual subject are skipped. A frame that
// parses to something other than an object, "params" that are no object, or a change of this node
// without a textual type end the wait as failed.
SignatureWait::Outcome SignatureWait::handleFrame(const std::string& frame, json& node) {
    if (frame.empty()) return Outcome::Waiting;
    json notification;
    try {
        notification = jsonrpc::parseJson(frame);
    } catch (const std::exception&) {
        return Outcome::Waiting;
    }
    if (!notification.is_object()) return Outcome::Failed;
    const auto params = notification.find("params");
    if (params == notification.end()) return Outcome::Waiting;
    if (!params->is_object()) return Outcome::Failed;
    const auto subject = params->find("subject");
    if (subject == params->end() || !subject->is_string()) return Outcome::Waiting;
    if (*subject == "/SHUTDOWN") return Outcome::Failed;
    if (*subject != _path) return Outcome::Waiting;
    const auto typeOfChange = params->find("typeOfChange");
    if (typeOfChange == params->end() || !typeOfChange->is_string()) return Outcome::Failed;
    return *typeOfChange == "update" ? readNode(node) : Outcome::Waiting;
}

SignatureWait::Outcome SignatureWait::readNode(json& node) {
    json result;
    if (!_client.send_request(RepoClient::get_id(), "read", {{"subject", _path}}, result)) {
        deleteNode();
        return Outcome::Failed;
    }
    // Set on each successful read, so the caller's node may hold an intermediate or null result
    // even when run gives false.
    node = result;
    const auto state = stateOf(result);
    if (!state) return Outcome::Failed;
    if (!isFinal(*state)) return Outcome::Waiting;
    deleteNode();
    return Outcome::Finished;
}

bool SignatureWait::sameServerRunning() const {
    const auto pid = RunFile::serverPid();
    // The first test matters because two empty optionals compare equal: a run file unreadable both
    // at the start and now would otherwise pass as the same server.
    return pid && pid == _serverPid;
}

void SignatureWait::deleteNode() {
    json ignored;
    // The reply is not looked at: the outcome of the wait is settled by now, and a failed delete
    // does not change it.
    _client.send_request(RepoClient::get_id(), "delete", {{"subject", _path}}, ignored);
}
