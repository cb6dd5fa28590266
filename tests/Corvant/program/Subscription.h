#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/SubscribeSocket.h"

namespace programtest {

// A subscriber to the server's change notifications that knows when it has joined.
class Subscription {
public:
    explicit Subscription(const std::string& endpoint);

    // Creates probe nodes through the client until the subscriber sees one announced, so that no
    // later frame is missed; false when none arrives within the bound.
    bool join(zmqlayer::RequestClient& client);

    // Every frame that arrives until none has come for `quiet`.
    std::vector<std::string> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(2000));

private:
    zmqlayer::SubscribeSocket _socket;
};

}  // namespace programtest
