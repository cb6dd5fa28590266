#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The signing sessions the connectors of this process hold open at their services. A session
// authorisation ("STT ...") is used once to open a session; later transactions under it send
// "SID" followed by the id of the transaction that opened it. Entries are kept per provider node,
// so a session opened at one provider's service is never offered to another's. Safe to use from
// every connector thread.
class SessionMap {
public:
    std::optional<std::string> find(const std::string& provider, const std::string& authorization) const;
    void store(const std::string& provider, const std::string& authorization, const std::string& sessionId);
    void forget(const std::string& provider, const std::string& authorization);

private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex;
    std::map<Key, std::string> sessions;
};
