#pragma once

#include <Poco/Logger.h>
#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <thread>

#include "Corvant/connection/OwnUserAdmission.h"
#include "Corvant/connection/PublishServer.h"

namespace zmqlayer {

// The server's publish socket: a publish endpoint on a loopback address, served on a thread of its
// own from construction to destruction. Only processes of the server's own user may subscribe;
// another user's connection is closed before anything is said on it, and the first refusal of each
// user is logged. Any thread may send; the frames of one thread leave in the order of its calls.
class PublishSocket {
public:
    // Listens on the address; raises std::system_error on failure.
    PublishSocket(const sockaddr_in& address, Poco::Logger& logger);
    // Gives the frames already sent a short while to reach their subscribers, then ends and joins
    // the thread.
    ~PublishSocket();
    PublishSocket(const PublishSocket&) = delete;
    PublishSocket& operator=(const PublishSocket&) = delete;

    // The bound port.
    int port() const;

    // Sends the text as one frame to every subscriber, dropping it for a subscriber that is too far
    // behind; returns the size of the frame.
    std::size_t send(const std::string& frame);

private:
    Poco::Logger& _logger;
    OwnUserAdmission _admission;  // on the publish thread only
    PublishServer _server;
    std::thread _thread;
};

}  // namespace zmqlayer
