/*
 * Keeps the two process-wide time-outs as atomic microsecond counts, so threads can read them
 * without a lock; 10 s is stored as 10000000.
 */
#include "Corvant/tavrel/SessionTimeouts.h"

std::atomic<Poco::Timespan::TimeDiff> SessionTimeouts::refreshMicroseconds{10 * Poco::Timespan::SECONDS};
std::atomic<Poco::Timespan::TimeDiff> SessionTimeouts::exchangeMicroseconds{110 * Poco::Timespan::SECONDS};

Poco::Timespan SessionTimeouts::refresh() { return Poco::Timespan(refreshMicroseconds.load()); }

Poco::Timespan SessionTimeouts::exchange() { return Poco::Timespan(exchangeMicroseconds.load()); }

void SessionTimeouts::set(Poco::Timespan refresh, Poco::Timespan exchange) {
    // Two separate stores: a concurrent reader may see one new value beside one old.
    refreshMicroseconds = refresh.totalMicroseconds();
    exchangeMicroseconds = exchange.totalMicroseconds();
}
