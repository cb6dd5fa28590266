#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

/// A log channel that keeps every message it receives, from any thread, for tests to search.
class CapturingChannel : public Poco::Channel {
public:
    struct Entry {
        Poco::Message::Priority priority;
        std::string text;
    };

    void log(const Poco::Message& message) override;

    std::vector<Entry> entries() const;
    /// The entries whose text contains fragment, in the order they were logged.
    std::vector<Entry> matching(const std::string& fragment) const;
    /// The entries of exactly this priority, in the order they were logged.
    std::vector<Entry> atPriority(Poco::Message::Priority priority) const;
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<Entry> logged;
};

}  // namespace testsupport
