#pragma once

#include <sys/types.h>

#include <optional>
#include <thread>
#include <utility>

#include "Corvant/connection/ReplyServer.h"

// A reply server on a free loopback port, running on its own thread for the life of the object. Unless
// told otherwise, it lets in every peer.
class ServerThread {
public:
    explicit ServerThread(
        zmqlayer::ReplyServer::Handler handler,
        zmqlayer::ReplyServer::Admission admission = [](std::optional<uid_t>) { return true; })
        : server(0, std::move(handler), std::move(admission)), _thread([this] { server.run(); }) {}

    ~ServerThread() { stopAndJoin(); }

    void stopAndJoin() {
        server.stop();
        if (_thread.joinable()) _thread.join();
    }

    zmqlayer::ReplyServer server;

private:
    std::thread _thread;
};
