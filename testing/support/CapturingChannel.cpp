/*
 * Stores log messages in memory under a mutex and hands out copies, so tests can search while
 * other threads still log. Both searches go through where, which filters a snapshot taken by
 * entries.
 */
#include "testing/support/CapturingChannel.h"

#include <algorithm>
#include <iterator>

namespace testsupport {

void CapturingChannel::log(const Poco::Message& message) {
    const std::lock_guard<std::mutex> lock(mutex);
    logged.push_back({message.getPriority(), message.getText()});
}

std::vector<CapturingChannel::Entry> CapturingChannel::entries() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return logged;
}

std::vector<CapturingChannel::Entry> CapturingChannel::matching(const std::string& fragment) const {
    return where([&](const Entry& entry) { return entry.text.find(fragment) != std::string::npos; });
}

std::vector<CapturingChannel::Entry> CapturingChannel::atPriority(Poco::Message::Priority priority) const {
    return where([&](const Entry& entry) { return entry.priority == priority; });
}

std::vector<CapturingChannel::Entry> CapturingChannel::where(
    const std::function<bool(const Entry&)>& keep) const {
    // The lock is released again before `keep` runs. Taking it here as well would lock a
    // non-recursive mutex twice.
    const std::vector<Entry> all = entries();
    std::vector<Entry> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found), keep);
    return found;
}

void CapturingChannel::clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    logged.clear();
}

Poco::Logger& capturingLogger(const std::string& name, Poco::AutoPtr<CapturingChannel>& channel) {
    channel = Poco::makeAuto<CapturingChannel>();
    // Poco keeps one logger per name, so a second call with the same name redirects that logger to
    // the new channel.
    Poco::Logger& logger = Poco::Logger::get(name);
    logger.setChannel(channel);
    logger.setLevel(Poco::Message::PRIO_TRACE);
    return logger;
}

}  // namespace testsupport
