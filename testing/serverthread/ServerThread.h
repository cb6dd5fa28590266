#pragma once

#include <thread>
#include <utility>

#include "Corvant/connection/ReplyServer.h"

// A reply server on a free loopback port, running on its own thread for the life of the object.
class ServerThread {
public:
    explicit ServerThread(zmqlayer::ReplyServer::Handler handler)
        : server(0, std::move(handler)), _thread([this] { server.run(); }) {}

    ~ServerThread() { stopAndJoin(); }

    void stopAndJoin() {
        server.stop();
        if (_thread.joinable()) _thread.join();
    }

    zmqlayer::ReplyServer server;

private:
    std::thread _thread;
};
