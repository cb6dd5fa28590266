/*
 * Receives frames on a background thread and appends them to a list that waitFor and next search
 * from other threads under the same mutex. Entries stay in the list; a flag marks those handed
 * out, and both methods share the flags, so what one returns the other skips.
 */
#include "companion/NotificationRecorder.h"

#include <nlohmann/json.hpp>

#include "Protocol/zmq/SubscriberLoop.h"

const std::string NotificationRecorder::serverStopSubject = "/SHUTDOWN";

NotificationRecorder::NotificationRecorder(RepoClient& client) : _client(client) {
    // Started in the body, when the mutex, list and flags that record uses already exist.
    _thread = std::thread([this] {
        zmqlayer::SubscriberLoop::Handlers handlers;
        handlers.frame = [this](const std::string& frame) { record(frame); };
        zmqlayer::SubscriberLoop(_client.getSubscriber(), _client.cancelFlag(), handlers).run();
    });
}

NotificationRecorder::~NotificationRecorder() {
    // Has to come before the join, which waits for the loop to end.
    _client.stopSubscriber();
    _thread.join();
}

void NotificationRecorder::record(const std::string& frame) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object and is dropped below.
    const auto notification = nlohmann::json::parse(frame, nullptr, false);
    if (!notification.is_object() || !notification.contains("params") || !notification["params"].is_object())
        return;
    const auto& params = notification["params"];
    Notification entry{params.value("subject", ""), params.value("typeOfChange", "")};
    // Before it is recorded: whoever sees the notice finds every request failing.
    if (entry.subject == serverStopSubject) _client.abandonRequests();
    {
        // Both vectors grow under one lock, so an index means the same notification in each.
        const std::lock_guard<std::mutex> lock(_mutex);
        _notifications.push_back(std::move(entry));
        _handedOut.push_back(false);
    }
    // Wakes all waiters, since the one woken alone might be waiting for a different subject.
    _arrived.notify_all();
}

std::optional<NotificationRecorder::Notification> NotificationRecorder::waitFor(
    const std::regex& subject, const std::string& typeOfChange, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    std::optional<Notification> found;
    // The condition is tested before the first wait, so a notification recorded earlier is found
    // at once.
    _arrived.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < _notifications.size(); ++i) {
            const auto& candidate = _notifications[i];
            if (!_handedOut[i] && candidate.typeOfChange == typeOfChange &&
                std::regex_match(candidate.subject, subject)) {
                _handedOut[i] = true;
                found = candidate;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<NotificationRecorder::Notification> NotificationRecorder::next(
    std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    std::optional<Notification> found;
    _arrived.wait_for(lock, timeout, [&] {
        // Starts past the handed-out prefix. If waitFor took entry 1 of three, next returns entry
        // 0 and then moves _firstWaiting to 2.
        for (std::size_t i = _firstWaiting; i < _notifications.size(); ++i) {
            if (_handedOut[i]) continue;
            _handedOut[i] = true;
            found = _notifications[i];
            return true;
        }
        return false;
    });
    while (_firstWaiting < _handedOut.size() && _handedOut[_firstWaiting]) ++_firstWaiting;
    return found;
}
