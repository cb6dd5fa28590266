#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A log channel that keeps every message it receives, from any thread, for tests to search.
class CapturingChannel : public Poco::Channel {
public:
    struct Entry {
        Poco::Message::Priority priority;
        std::string text;
    };

    void log(const Poco::Message& message) override;

    std::vector<Entry> entries() const;
    // The entries whose text contains fragment, in the order they were logged.
    std::vector<Entry> matching(const std::string& fragment) const;
    // The entries of exactly this priority, in the order they were logged.
    std::vector<Entry> atPriority(Poco::Message::Priority priority) const;
    void clear();

private:
    // The entries for which `keep` holds, in the order they were logged.
    std::vector<Entry> where(const std::function<bool(const Entry&)>& keep) const;

    mutable std::mutex mutex;
    std::vector<Entry> logged;
};

// A logger at trace level whose lines land in a fresh capturing channel.
Poco::Logger& capturingLogger(const std::string& name, Poco::AutoPtr<CapturingChannel>& channel);

}  // namespace testsupport
