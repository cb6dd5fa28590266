#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RepoClient/RepoClient.h"

// Records the change notifications of a client's subscription on a thread of its own, and lets
// tests wait, with a bound, for one whose subject matches a pattern. Once the server announces its
// stop, the client's requests are abandoned: a request under way then fails at once instead of
// waiting its whole bound for a reply that never comes.
class NotificationRecorder {
public:
    // The subject of the server's last notification before it stops.
    static const std::string serverStopSubject;

    struct Notification {
        std::string subject;
        std::string typeOfChange;
    };

    // Runs until the client's cancel flag is raised; the destructor raises it and joins.
    explicit NotificationRecorder(RepoClient& client);
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // The first notification not yet handed out whose subject matches the whole pattern and whose
    // type is `typeOfChange`; nothing when none comes within `timeout`.
    std::optional<Notification> waitFor(const std::regex& subject, const std::string& typeOfChange,
                                        std::chrono::milliseconds timeout);

    // The earliest notification not yet handed out; nothing when none comes within `timeout`.
    std::optional<Notification> next(std::chrono::milliseconds timeout);

private:
    void record(const std::string& frame);

    RepoClient& _client;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<Notification> _notifications;
    std::vector<bool> _handedOut;
    // Every notification before this one has been handed out.
    std::size_t _firstWaiting = 0;
    std::thread _thread;
};
