#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RepoClient/RepoClient.h"

// Every change notification of the server stamped with its arrival here, on a thread of its own,
// so a benchmark can split a road into the stretches between changes.
class ChangeStamps {
public:
    using Clock = std::chrono::steady_clock;
    struct Change {
        std::string subject;
        std::string typeOfChange;
        Clock::time_point arrived;
    };

    // Subscribes through a client of the run file's server; raises std::runtime_error without one.
    ChangeStamps();
    ~ChangeStamps();
    ChangeStamps(const ChangeStamps&) = delete;
    ChangeStamps& operator=(const ChangeStamps&) = delete;

    // Forgets what arrived so far.
    void clear();
    // Waits, up to `bound`, for a change of that type to a subject matching the pattern.
    bool waitFor(const std::regex& subject, const std::string& typeOfChange, std::chrono::milliseconds bound);
    // The arrival of the first (or last) change of that type to a subject matching the pattern.
    std::optional<Clock::time_point> first(const std::regex& subject, const std::string& typeOfChange) const;
    std::optional<Clock::time_point> last(const std::regex& subject, const std::string& typeOfChange) const;

private:
    void record(const std::string& frame);

    std::shared_ptr<RepoClient> client;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Change> changes;
    std::thread receiver;
};
