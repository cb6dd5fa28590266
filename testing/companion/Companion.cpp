/*
 * Talks to a server through one RepoClient, with a NotificationRecorder on the same client to
 * learn of changes. The constructor returns only after a probe's notification has arrived, so
 * later waits can count on the subscription. On top of plain node requests it answers signature
 * requests and enrols cards: the card node is placed, a transaction is created, and its node is
 * watched until it ends. A request that fails gives nullopt, while a missing server, a silent
 * subscription and a card that must not be replaced are reported by exceptions.
 */
#include "companion/Companion.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

using nlohmann::json;

namespace {

// Anchored at both ends, so "/cards/7/signatures/12" matches but a node below it does not.
const std::regex signatureRequest("^/cards/[^/]+/signatures/[0-9]+$");

// A fresh subscription misses what is published before it has joined; probing shows when it has.
constexpr auto probeWait = std::chrono::milliseconds(100);
// Generous, for a loaded machine: joining takes milliseconds, and only a fault takes this long.
constexpr auto joinLimit = std::chrono::seconds(30);
// How long a wait for a node's change trusts notifications before it reads the node anyway.
constexpr std::chrono::milliseconds recheckSlice(250);

// A pattern that matches exactly this text.
std::regex literal(const std::string& text) {
    // Puts a backslash before each character that has a meaning in a pattern; "$&" in the
    // replacement stands for the character found, so "1.5" becomes "1\.5".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex(std::regex_replace(text, special, R"(\$&)"));
}

json finalPatch(const Companion::Answer& answer) {
    switch (answer.state) {
        case Companion::Answer::State::Done: {
            json patch = {{"state", "done"}};
            // Without a value the key is left out of the patch, not sent as null.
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
    if (!_client) throw std::runtime_error("no run file to find the server");
    _recorder = std::make_unique<NotificationRecorder>(*_client);
    awaitSubscription();
}

Companion::~Companion() = default;

// Creates a new probe each round, because a creation published before the subscription joined is
// never delivered. The first one that is reported ends the loop.
void Companion::awaitSubscription() {
    std::vector<std::string> probes;
    bool joined = false;
    const auto giveUp = std::chrono::steady_clock::now() + joinLimit;
    while (!joined && std::chrono::steady_clock::now() < giveUp) {
        // The number grows only when a creation succeeds, so a failed one is tried again under the
        // same name.
        const std::string probe = "/companion/probe/" + std::to_string(probes.size());
        if (create(probe, json::object())) probes.push_back(probe);
        joined = _recorder->waitFor(std::regex(probe), "creation", probeWait).has_value();
    }
    // The probes are removed before the throw, so a failed start cleans up after itself too.
    for (const auto& probe : probes) remove(probe);
    if (!joined) throw std::runtime_error("the subscription never delivered");
}

// Nullopt means that the request failed. A request that succeeded may still carry a null result,
// which is why enroll and placeCard test for both.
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

json Companion::dataOf(const std::string& subject) {
    // A failed read turns into null here, and the object test is needed because value() throws on
    // anything but an object.
    const json node = read(subject).value_or(json());
    return node.is_object() ? node.value("data", json()) : json();
}

std::vector<std::string> Companion::namesBelow(const std::string& subject, const std::string& group) {
    // Goes down through "references" to the group, with null standing in for a level that is
    // absent: {"references": {"g": ["a", "b"]}} gives "a" and "b" for the group "g".
    const json node = read(subject).value_or(json());
    const json references = node.is_object() ? node.value("references", json()) : json();
    const json names = references.is_object() ? references.value(group, json()) : json();
    std::vector<std::string> below;
    if (!names.is_array()) return below;
    for (const json& name : names)
        if (name.is_string()) below.push_back(name.get<std::string>());
    return below;
}

NotificationRecorder& Companion::notifications() { return *_recorder; }

// The timeout covers only the wait for a request; the answer's delay comes on top of it. The
// returned subject tells which request was seen, not that the patches were accepted.
std::optional<std::string> Companion::answer(const Answer& answer, std::chrono::milliseconds timeout) {
    const auto created = _recorder->waitFor(signatureRequest, "creation", timeout);
    if (!created) return std::nullopt;
    std::this_thread::sleep_for(answer.delay);
    if (answer.firstPatch) patch(created->subject, *answer.firstPatch);
    patch(created->subject, finalPatch(answer));
    return created->subject;
}

// Waits until the data of a node whose path matches is accepted. A notification only supplies the
// path; the decision rests on the node as it is read afterwards.
std::optional<json> Companion::waitFor(const std::regex& subject, const std::string& typeOfChange,
                                       const std::function<bool(const json&)>& accepts,
                                       std::chrono::milliseconds timeout) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    std::optional<std::string> path;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        // Waits in slices, so a timeout of 600 ms becomes waits of at most 250, 250 and about 100
        // ms, and a known node is read again even when no further notification comes.
        if (const auto changed = _recorder->waitFor(subject, typeOfChange, std::min(left, recheckSlice)))
            path = changed->subject;
        if (path) {
            const auto node = read(*path);
            if (node && node->is_object() && node->contains("data") && accepts((*node)["data"]))
                return (*node)["data"];
        }
        // Tested after the read, so even a timeout of 0 gets one look.
        if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
    }
}

std::optional<json> Companion::enroll(const std::string& card, const std::string& provider,
                                      const std::string& accountId, const std::string& token,
                                      const std::string& transactionParent,
                                      std::chrono::milliseconds timeout) {
    const std::string cardPath = "/cards/" + card;
    // Without a parent the transaction goes below the card itself; the timestamp serves as its
    // name.
    const std::string transactionPath = (transactionParent.empty() ? cardPath : transactionParent) +
                                        "/data_transactions/" + RepoClient::get_timestamp();
    const json cardNode = {
        {"accountData", {{"accountId", accountId}}}, {"provider", provider}, {"syncStatus", "out_of_sync"}};
    const json transaction = {{"authorization", token}, {"card", cardPath}, {"state", "new"}};
    // The card comes first, since the transaction refers to it by path.
    if (!placeCard(cardPath, cardNode)) return std::nullopt;
    const auto transactionCreated = create(transactionPath, transaction);
    if (!transactionCreated || transactionCreated->is_null()) return std::nullopt;
    // An "error" ends the wait just as "done" does, so the caller must look at the state in the
    // returned data. A missing state is null, equals neither, and the wait goes on.
    const auto finished = [](const json& data) {
        const json state = data.value("state", json());
        return state == "done" || state == "error";
    };
    return waitFor(literal(transactionPath), "update", finished, timeout);
}

// Creates the card when nothing is there, replaces one left by a failed enrolment, and throws for
// any other.
bool Companion::placeCard(const std::string& path, const json& node) {
    const json existing = read(path).value_or(json());
    // A failed read counts as absent too; the creation that follows then decides the outcome.
    if (existing.is_null()) {
        const auto created = create(path, node);
        return created && !created->is_null();
    }
    refuseUnlessFailed(path, existing.value("data", json()), node);
    // Replaced whole: the failed enrolment's account check leaves its synchronisation state and
    // error in the card, and a card not "out_of_sync" with the account's id would be its own
    // duplicate. An update, unlike a removal, leaves the reader manager nothing to act on late.
    const auto replaced = send("update", {{"subject", path}, {"data", node}});
    return replaced && !replaced->is_null();
}

// Returning normally is the permission to replace the card; every refusal is an exception. The
// checks run from the card's own data to its transactions.
void Companion::refuseUnlessFailed(const std::string& path, const json& held, const json& node) {
    // Always throws, so the code after a refusal can rely on the opposite of its condition, such
    // as `held` being an object.
    const auto refuse = [&path](const std::string& why,
                                const std::string& instead = "choose another --card") {
        throw std::runtime_error("the card " + path + " " + why + "; " + instead);
    };
    // Gives null for a missing account or id, so that incomplete cards can be compared without an
    // exception.
    const auto accountOf = [](const json& card) {
        const json account = card.value("accountData", json());
        return account.is_object() ? account.value("accountId", json()) : json();
    };
    if (!held.is_object()) refuse("exists for another account or provider");
    // Only an account-data transaction that succeeded gives a card its keys.
    if (held.contains("keys")) {
        const bool same = held.value("provider", json()) == node.value("provider", json()) &&
                          accountOf(held) == accountOf(node);
        refuse(same ? "is enrolled already" : "exists for another account or provider");
    }
    // A card without keys may still have a transaction that is running, and replacing the card
    // would pull it from under that one. Other states, such as "error", do not stand in the way.
    for (const std::string& name : namesBelow(path, "data_transactions")) {
        const json transaction = dataOf(path + "/data_transactions/" + name);
        const json state = transaction.is_object() ? transaction.value("state", json()) : json();
        if (state == "new" || state == "processing")
            refuse("has an enrolment under way", "wait for its end or choose another --card");
    }
}
