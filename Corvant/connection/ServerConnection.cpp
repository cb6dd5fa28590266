#include "Corvant/connection/ServerConnection.h"

#include <Poco/Format.h>
#include <unistd.h>

#include <exception>

#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Id.h"
#include "Protocol/jsonrpc/RequestError.h"

namespace {
const std::string logPrefix = "[ServerConnection] ";

// {"error":{"code":-32700,"data":<data>,"message":"Parse error"},"id":null,"jsonrpc":"2.0"}
std::string parseErrorReply(const std::string& data) {
    return jsonrpc::RequestError(jsonrpc::Error::parseError(data), jsonrpc::Id()).toString();
}
}  // namespace

ServerConnection::ServerConnection(int port, RequestHandler handler, Poco::Logger& logger)
    : _handler(std::move(handler)),
      _logger(logger),
      _server(port, [this](const zmqlayer::ReceivedRequest& request) { return answer(request); }) {}

ServerConnection::~ServerConnection() { stop(); }

void ServerConnection::start() {
    _thread = std::thread([this] {
        try {
            _server.run();
        } catch (const std::exception& error) {
            _logger.error(logPrefix + "request socket failed: " + error.what());
        }
    });
}

void ServerConnection::stop() {
    _server.stop();
    if (_thread.joinable()) _thread.join();
}

bool ServerConnection::is_available() const { return _server.is_available(); }

std::string ServerConnection::threadName(const zmqlayer::ReplyServer& socket) {
    return "Corvant: " + socket.endpoint();
}

std::string ServerConnection::answer(const zmqlayer::ReceivedRequest& request) {
    if (!fromOwnUser(request)) return parseErrorReply("Access denied");
    if (request.frameCount != 1 || request.totalSize > maxRequestSize)
        return parseErrorReply("Request too large");
    try {
        return _handler(std::string(request.firstFrame));
    } catch (const std::exception& error) {
        // The socket must answer every request before it can take the next one.
        _logger.error(logPrefix + "request handler failed: " + error.what());
        return parseErrorReply("Internal error");
    }
}

bool ServerConnection::fromOwnUser(const zmqlayer::ReceivedRequest& request) {
    const auto& uid = request.peerUid;
    if (uid && *uid == ::geteuid()) return true;
    _logger.warning(Poco::format("%sAccess denied to a request from uid %s", logPrefix,
                                 uid ? std::to_string(*uid) : std::string("unknown")));
    return false;
}
