#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class RepoClient;

// Waits for a signature request node to reach "done", "error" or "cancelled", then deletes it.
// Notifications are taken in slices that start short and double; after each slice the node is read
// again, so a lost notification costs one slice. The wait ends early when the run file is gone or
// names another server, on the client's cancel flag, and at the client's overall limit.
class SignatureWait {
public:
    SignatureWait(RepoClient& client, std::string requestPath);

    // True when the request finished; `node` then holds its last read result.
    bool run(nlohmann::json& node);

private:
    enum class Outcome { Waiting, Finished, Failed };
    using Clock = std::chrono::steady_clock;

    Outcome receiveUntil(Clock::time_point sliceEnd, nlohmann::json& node);
    Outcome handleFrame(const std::string& frame, nlohmann::json& node);
    // What an "update" of the node means: read it and judge its state.
    Outcome readNode(nlohmann::json& node);
    bool sameServerRunning() const;
    void deleteNode();

    RepoClient& _client;
    std::string _path;
    std::optional<std::string> _serverPid;
};
