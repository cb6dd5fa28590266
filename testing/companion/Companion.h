#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "RepoClient/RepoClient.h"
#include "companion/NotificationRecorder.h"

// Plays the account holder's application in tests: a repository client found through the run
// file that creates, reads, patches and deletes nodes and records every change notification.
// It never replaces a node whole, so members written by others survive its changes; only the card
// node that a failed enrolment left is written afresh.
class Companion {
public:
    // How to finish the next signature request.
    struct Answer {
        enum class State { Done, Error, Cancelled };
        State state = State::Done;
        std::optional<std::string> value;          // "value" together with "done"
        nlohmann::json error;                      // the "error" object together with "error"
        std::chrono::milliseconds delay{0};        // before the first patch
        std::optional<nlohmann::json> firstPatch;  // a non-final patch sent before the final one
    };

    // Finds the server through the run file and waits until the subscription delivers, so no
    // notification of a later step is lost. Raises std::runtime_error when either fails.
    Companion();
    ~Companion();
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    // The read result, or nothing when the request failed; an error reply reads as null.
    std::optional<nlohmann::json> create(const std::string& subject, const nlohmann::json& data);
    std::optional<nlohmann::json> read(const std::string& subject);
    std::optional<nlohmann::json> patch(const std::string& subject, const nlohmann::json& data);
    std::optional<nlohmann::json> remove(const std::string& subject);
    // The node's data; null when it cannot be read.
    nlohmann::json dataOf(const std::string& subject);
    // The names the node at `subject` lists below it in `group` (a card's "signatures", say); none
    // when it cannot be read.
    std::vector<std::string> namesBelow(const std::string& subject, const std::string& group);

    NotificationRecorder& notifications();

    // Waits for the "creation" of a signature request, then patches it as told. Returns the
    // request's path, or nothing when no request appeared within `timeout`.
    std::optional<std::string> answer(const Answer& answer,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits for a change of type `typeOfChange` to a node whose path matches the whole pattern
    // and whose data then satisfies `accepts`; returns that data, or nothing when none comes within
    // `timeout`. The node is read again every slice too, so a missed notification costs no more.
    std::optional<nlohmann::json> waitFor(const std::regex& subject, const std::string& typeOfChange,
                                          const std::function<bool(const nlohmann::json&)>& accepts,
                                          std::chrono::milliseconds timeout);

    // Brings an account in with a one-time token: creates the card "/cards/<card>" (provider node
    // path `provider`, "out_of_sync" until the server fills it) and an account-data transaction
    // "<transactionParent>/data_transactions/<microseconds>" below the card unless told otherwise.
    // A card that failed enrolments left unfilled is replaced, whichever account or provider they
    // were for, so a wrong token or account id can be corrected under the same name. Returns the
    // transaction's data once it is "done" or "error"; nothing when a request failed or it did not
    // end within `timeout`. Raises std::runtime_error, saying why, when the card exists otherwise:
    // enrolled already, or with an enrolment below it still under way.
    std::optional<nlohmann::json> enroll(const std::string& card, const std::string& provider,
                                         const std::string& accountId, const std::string& token,
                                         const std::string& transactionParent = "",
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    std::optional<nlohmann::json> send(const std::string& method, const nlohmann::json& params);
    // Creates the card node, or writes it over the one that failed enrolments left; false when a
    // request failed.
    bool placeCard(const std::string& path, const nlohmann::json& node);
    // Raises std::runtime_error, saying why and what to do, unless the card data `held` is that of
    // enrolments that all ended without filling it.
    void refuseUnlessFailed(const std::string& path, const nlohmann::json& held, const nlohmann::json& node);
    void awaitSubscription();

    std::shared_ptr<RepoClient> _client;
    std::unique_ptr<NotificationRecorder> _recorder;
};
