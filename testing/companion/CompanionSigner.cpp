/*
 * Walks the signature requests already in the tree, then follows notifications, and moves each
 * request that is still "new" to a final state. onRequest either cancels a request or places a
 * sign transaction for it; onTransaction later carries that transaction's outcome back to the
 * request. The two are linked by open, which holds a transaction from its placing or takeover
 * until its final state is seen. All of it runs on the thread that calls serve, so open needs no
 * lock.
 */
#include "companion/CompanionSigner.h"

#include <algorithm>
#include <regex>
#include <utility>

using nlohmann::json;

namespace {

// The group captures the card's path, from which onRequest builds the transaction's:
// "/cards/a/signatures/17" gives "/cards/a".
const std::regex signatureRequestOfCard("^(/cards/[^/]+)/signatures/[0-9]+$");
// What a holder who refuses sends: no service knows this token.
const std::string refusedAuthorization = "OTT refused-by-the-holder";
// Bounds one wait for a notification, and so how long an idle serve takes to notice `stop` or the
// deadline.
constexpr auto slice = std::chrono::milliseconds(100);

// Null for an unreadable node or a missing state; null equals no state name, so callers compare
// without checking first.
json stateOf(const json& data) { return data.is_object() ? data.value("state", json()) : json(); }

// The requests a sign transaction's data names.
std::vector<std::string> requestsOf(const json& transaction) {
    std::vector<std::string> requests;
    const json entries = transaction.is_object() ? transaction.value("signatures", json()) : json();
    if (!entries.is_array()) return requests;
    for (const json& entry : entries)
        if (entry.is_object() && entry.value("reference", json()).is_string())
            requests.push_back(entry["reference"].get<std::string>());
    return requests;
}

}  // namespace

CompanionSigner::CompanionSigner(Companion& companion, std::string authorization, Policy policy)
    : companion(companion), authorization(std::move(authorization)), policy(policy) {}

CompanionSigner::Ending CompanionSigner::serve(std::chrono::steady_clock::time_point until,
                                               const std::atomic<bool>& stop) {
    // The companion subscribed before this read: a request made since is both read here and
    // announced below, one made before only read here.
    answerWaitingRequests();
    while (!stop && std::chrono::steady_clock::now() < until) {
        const auto notification = companion.notifications().next(slice);
        if (!notification) continue;
        if (notification->subject == NotificationRecorder::serverStopSubject) return Ending::ServerStopped;
        // An update to a node that is not a key of open, such as a request this signer patched, is
        // ignored.
        if (notification->typeOfChange == "creation" &&
            std::regex_match(notification->subject, signatureRequestOfCard))
            onRequest(notification->subject);
        else if (notification->typeOfChange == "update" && open.count(notification->subject) != 0)
            onTransaction(notification->subject);
    }
    return Ending::Asked;
}

void CompanionSigner::answerWaitingRequests() {
    for (const std::string& name : companion.namesBelow("/cards", "cards")) {
        const std::string card = "/cards/" + name;
        const std::map<std::string, std::string> answered = transactionsByRequest(card);
        for (const std::string& id : companion.namesBelow(card, "signatures")) {
            const std::string request = card + "/signatures/" + id;
            const auto transaction = answered.find(request);
            // A request without a transaction goes to onRequest, which checks its state itself.
            // One with a transaction is followed only while "new"; otherwise it was completed
            // before.
            if (transaction == answered.end())
                onRequest(request);
            else if (stateOf(companion.dataOf(request)) == "new")
                follow(transaction->second);
        }
    }
}

std::map<std::string, std::string> CompanionSigner::transactionsByRequest(const std::string& card) {
    std::map<std::string, std::string> byRequest;
    for (const std::string& name : companion.namesBelow(card, "sign_transactions")) {
        const std::string transaction = card + "/sign_transactions/" + name;
        // When several transactions name one request, the one listed last wins.
        for (const std::string& request : requestsOf(companion.dataOf(transaction)))
            byRequest[request] = transaction;
    }
    return byRequest;
}

void CompanionSigner::follow(const std::string& transaction) {
    // A transaction naming two waiting requests is met twice in the walk; the second time it is
    // still open and needs nothing more.
    if (open.count(transaction) != 0) return;
    open[transaction] = requestsOf(companion.dataOf(transaction));
    // One that is final already completes its requests now; any other, once its update comes.
    onTransaction(transaction);
}

void CompanionSigner::onRequest(const std::string& request) {
    // A request made between the subscription and the first walk arrives twice, from the tree and
    // as a creation. The second arrival stops here while its transaction is open, and at the state
    // check below once it is completed.
    if (answering(request)) return;
    if (stateOf(companion.dataOf(request)) != "new") return;
    if (policy == Policy::Cancel) {
        companion.patch(request, {{"state", "cancelled"}});
        return;
    }
    std::smatch match;
    std::regex_match(request, match, signatureRequestOfCard);
    const std::string card = match[1];
    const std::string transaction = card + "/sign_transactions/" + RepoClient::get_timestamp();
    open[transaction] = {request};
    const json created =
        companion
            .create(transaction,
                    {{"authorization", policy == Policy::Deny ? refusedAuthorization : authorization},
                     {"card", card},
                     {"description", "companion"},
                     {"signatures", json::array({{{"reference", request}}})},
                     {"state", "new"}})
            .value_or(json());
    // A failed request and an error reply both end up as null here. No update will come for this
    // transaction, so its entry goes and the request is ended with an error instead of staying
    // "new".
    if (created.is_null()) {
        open.erase(transaction);
        companion.patch(request, {{"state", "error"},
                                  {"error", {{"code", -1}, {"description", "companion: not created"}}}});
    }
}

bool CompanionSigner::answering(const std::string& request) const {
    return std::any_of(open.begin(), open.end(), [&request](const auto& transaction) {
        const std::vector<std::string>& requests = transaction.second;
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    });
}

void CompanionSigner::onTransaction(const std::string& transaction) {
    const json data = companion.dataOf(transaction);
    const json state = stateOf(data);
    // Any other state, or a failed read, leaves the entry in open for the next update.
    if (state != "done" && state != "error") return;
    // Taken out of open before patching, so a later update of the same transaction is not handled
    // again. Both callers make sure the entry exists.
    const std::vector<std::string> requests = std::move(open[transaction]);
    open.erase(transaction);
    if (state == "error") {
        // A failed transaction has one error for all its requests, so each gets a copy.
        for (const std::string& request : requests)
            companion.patch(request, {{"state", "error"}, {"error", data.value("error", json())}});
        return;
    }
    // A "done" transaction can still have mixed entries: with a result in the first and an error
    // in the second, the first request becomes "done" and the second "error". An entry with
    // neither leaves its request as it is.
    for (const json& entry : data.value("signatures", json::array())) {
        const std::string request = entry.value("reference", "");
        if (entry.contains("result"))
            companion.patch(request, {{"state", "done"}});
        else if (entry.contains("error"))
            companion.patch(request, {{"state", "error"}, {"error", entry["error"]}});
    }
}
