#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "RepoClient/RepoClient.h"
#include "companion/NotificationRecorder.h"

// Plays the account holder's application in tests: a repository client found through the run
// file that creates, reads, patches and deletes nodes and records every change notification.
// It never replaces a node whole, so members written by others survive its changes.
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

    NotificationRecorder& notifications();

    // Waits for the "creation" of a signature request, then patches it as told. Returns the
    // request's path, or nothing when no request appeared within `timeout`.
    std::optional<std::string> answer(const Answer& answer,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::optional<nlohmann::json> send(const std::string& method, const nlohmann::json& params);
    void awaitSubscription();

    std::shared_ptr<RepoClient> _client;
    std::unique_ptr<NotificationRecorder> _recorder;
};
