#pragma once

#include <atomic>

#include <Poco/Timespan.h>

// The time-outs callers set on their service sessions, process-wide: 10 s for the provider refresh,
// 110 s for account checks and transaction exchanges. Tests shorten them.
class SessionTimeouts {
public:
    static Poco::Timespan refresh();
    static Poco::Timespan exchange();
    static void set(Poco::Timespan refresh, Poco::Timespan exchange);

private:
    static std::atomic<Poco::Timespan::TimeDiff> refreshMicroseconds;
    static std::atomic<Poco::Timespan::TimeDiff> exchangeMicroseconds;
};
