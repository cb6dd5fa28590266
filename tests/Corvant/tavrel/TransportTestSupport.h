#pragma once
// What every transport test needs: no proxy settings from the environment, no SIGPIPE, a logger
// that records, and a port where nothing listens.

#include <Poco/Net/ServerSocket.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/support/CapturingChannel.h"

const std::string connectorName = "Quillora Tavrel Connector Subsystem";

inline void clearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
}

// A writer to a peer that went away must fail with an error, not end the test binary.
inline void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

using testsupport::CapturingChannel;
using testsupport::capturingLogger;

// True when some captured line has exactly this text.
inline bool hasLine(const CapturingChannel& channel, const std::string& text) {
    for (const CapturingChannel::Entry& entry : channel.matching(text))
        if (entry.text == text) return true;
    return false;
}

// The captured lines, leaving the channel empty.
inline std::vector<CapturingChannel::Entry> takeLines(CapturingChannel& channel) {
    std::vector<CapturingChannel::Entry> lines = channel.entries();
    channel.clear();
    return lines;
}

// A loopback port that refuses connections (bound once, then released).
inline unsigned short closedPort() {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = socket.address().port();
    socket.close();
    return port;
}
