#pragma once

#include <Poco/Logger.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "Corvant/connection/OwnUserAdmission.h"
#include "Corvant/connection/ReceivedRequest.h"
#include "Corvant/connection/ReplyServer.h"

// The server end of the repository protocol: a reply socket on a loopback port, answered on a
// thread of its own. Only processes of the server's own user may connect: another user's connection
// is closed before anything is read from it, and the first refusal of each user is logged. Each
// message must be one frame of at most maxRequestSize bytes; the request handler turns its text into
// the reply.
class ServerConnection {
public:
    // Request text in, reply text out (an empty text goes back as an empty frame).
    using RequestHandler = std::function<std::string(const std::string&)>;

    static constexpr std::size_t maxRequestSize = 1048576;
    static_assert(maxRequestSize <= zmqlayer::ReplyServer::kKeptFrameSize,
                  "a request must reach the handler whole");

    // Binds the reply socket to "tcp://127.0.0.1:<port>"; raises std::system_error when that fails.
    ServerConnection(int port, RequestHandler handler, Poco::Logger& logger);
    // Stops and joins the connection thread.
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Starts answering on the connection thread.
    void start();
    // Lets the reply under way go out, then ends and joins the connection thread.
    void stop();
    // True while the connection thread is answering requests.
    bool is_available() const;

    // "Corvant: " followed by the socket's endpoint: the name of a thread that answers on it.
    static std::string threadName(const zmqlayer::ReplyServer& socket);

private:
    std::string answer(const zmqlayer::ReceivedRequest& request);

    RequestHandler _handler;
    Poco::Logger& _logger;
    zmqlayer::OwnUserAdmission _admission;  // on the connection thread only
    zmqlayer::ReplyServer _server;
    std::thread _thread;
};
