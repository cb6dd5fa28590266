#include "companion/Companion.h"

#include <stdexcept>
#include <vector>

using nlohmann::json;

namespace {

const std::regex signatureRequest("^/cards/[^/]+/signatures/[0-9]+$");

// A fresh subscription misses what is published before it has joined; probing shows when it has.
constexpr auto probeWait = std::chrono::milliseconds(100);
constexpr auto joinLimit = std::chrono::seconds(5);

json finalPatch(const Companion::Answer& answer) {
    switch (answer.state) {
        case Companion::Answer::State::Done: {
            json patch = {{"state", "done"}};
            if (answer.value) patch["value"] = *answer.value;
            return patch;
        }
        case Companion::Answer::State::Error:
            return {{"state", "error"}, {"error", answer.error}};
        case Companion::Answer::State::Cancelled:
            break;
    }
    return {{"state", "cancelled"}};
}

}  // namespace

Companion::Companion() : _client(RepoClient::create()) {
    if (!_client) throw std::runtime_error("companion: no run file to find the server");
    _recorder = std::make_unique<NotificationRecorder>(*_client);
    awaitSubscription();
}

Companion::~Companion() = default;

void Companion::awaitSubscription() {
    std::vector<std::string> probes;
    bool joined = false;
    const auto giveUp = std::chrono::steady_clock::now() + joinLimit;
    while (!joined && std::chrono::steady_clock::now() < giveUp) {
        const std::string probe = "/companion/probe/" + std::to_string(probes.size());
        if (create(probe, json::object())) probes.push_back(probe);
        joined = _recorder->waitFor(std::regex(probe), "creation", probeWait).has_value();
    }
    for (const auto& probe : probes) remove(probe);
    if (!joined) throw std::runtime_error("companion: the subscription never delivered");
}

std::optional<json> Companion::send(const std::string& method, const json& params) {
    json result;
    if (!_client->send_request(RepoClient::get_id(), method, params, result)) return std::nullopt;
    return result;
}

std::optional<json> Companion::create(const std::string& subject, const json& data) {
    return send("create", {{"subject", subject}, {"data", data}});
}

std::optional<json> Companion::read(const std::string& subject) {
    return send("read", {{"subject", subject}});
}

std::optional<json> Companion::patch(const std::string& subject, const json& data) {
    return send("patch", {{"subject", subject}, {"data", data}});
}

std::optional<json> Companion::remove(const std::string& subject) {
    return send("delete", {{"subject", subject}});
}

NotificationRecorder& Companion::notifications() { return *_recorder; }

std::optional<std::string> Companion::answer(const Answer& answer, std::chrono::milliseconds timeout) {
    const auto created = _recorder->waitFor(signatureRequest, "creation", timeout);
    if (!created) return std::nullopt;
    std::this_thread::sleep_for(answer.delay);
    if (answer.firstPatch) patch(created->subject, *answer.firstPatch);
    patch(created->subject, finalPatch(answer));
    return created->subject;
}
