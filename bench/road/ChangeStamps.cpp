/*
 * Collects change notifications on a background thread and answers questions about when they
 * arrived. The subscriber loop hands each frame to record, which stamps it and appends it to a
 * list in order of arrival; waitFor, first and last search that list from other threads. One mutex
 * guards the list, and the condition variable wakes waitFor after each addition. Earlier changes
 * keep matching until clear is called.
 */
#include "ChangeStamps.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Protocol/zmq/SubscriberLoop.h"

namespace {

// The pattern has to match the whole subject, not just a part of it.
bool matches(const ChangeStamps::Change& change, const std::regex& subject, const std::string& typeOfChange) {
    return change.typeOfChange == typeOfChange && std::regex_match(change.subject, subject);
}

// The arrival of the first matching change in the range.
template <typename Iterator>
std::optional<ChangeStamps::Clock::time_point> arrivalOfFirst(Iterator begin, Iterator end,
                                                              const std::regex& subject,
                                                              const std::string& typeOfChange) {
    const Iterator found = std::find_if(begin, end, [&](const ChangeStamps::Change& change) {
        return matches(change, subject, typeOfChange);
    });
    if (found == end) return std::nullopt;
    return found->arrived;
}

}  // namespace

ChangeStamps::ChangeStamps() : client(RepoClient::create()) {
    if (!client) throw std::runtime_error("no repository client for the change stamps");
    // Started only once the client is known to exist, since the loop uses it straight away.
    receiver = std::thread([this] {
        zmqlayer::SubscriberLoop::Handlers handlers;
        handlers.frame = [this](const std::string& frame) { record(frame); };
        zmqlayer::SubscriberLoop(client->getSubscriber(), client->cancelFlag(), handlers).run();
    });
}

ChangeStamps::~ChangeStamps() {
    // The loop has to be told to stop before the join, which waits until run() returns.
    client->stopSubscriber();
    receiver.join();
}

void ChangeStamps::record(const std::string& frame) {
    // Taken before parsing and locking, so neither delays the stamp.
    const Clock::time_point now = Clock::now();
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is dropped below.
    const auto notification = nlohmann::json::parse(frame, nullptr, false);
    if (!notification.is_object() || !notification.contains("params") || !notification["params"].is_object())
        return;
    const auto& params = notification["params"];
    {
        const std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({params.value("subject", ""), params.value("typeOfChange", ""), now});
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    arrived.notify_all();
}

void ChangeStamps::clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    changes.clear();
}

bool ChangeStamps::waitFor(const std::regex& subject, const std::string& typeOfChange,
                           std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked before the first wait, so a change already in the list returns true
    // immediately; after the bound the result is that of a last check.
    return arrived.wait_for(lock, bound, [&] {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const Change& change) { return matches(change, subject, typeOfChange); });
    });
}

std::optional<ChangeStamps::Clock::time_point> ChangeStamps::first(const std::regex& subject,
                                                                   const std::string& typeOfChange) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return arrivalOfFirst(changes.begin(), changes.end(), subject, typeOfChange);
}

std::optional<ChangeStamps::Clock::time_point> ChangeStamps::last(const std::regex& subject,
                                                                  const std::string& typeOfChange) const {
    const std::lock_guard<std::mutex> lock(mutex);
    // Searching backwards makes the first hit the latest arrival.
    return arrivalOfFirst(changes.rbegin(), changes.rend(), subject, typeOfChange);
}
