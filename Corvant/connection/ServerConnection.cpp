/*
 * Runs the request handler behind a reply socket on a separate thread. The constructor already
 * listens on the port, so clients can connect before start, but they are answered only once the
 * thread runs. Each message passes through answer, which turns oversized messages and handler
 * exceptions into JSON-RPC error replies, so that the loop goes on.
 */
#include "Corvant/connection/ServerConnection.h"

#include <exception>
#include <optional>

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
      _admission(logger, logPrefix, "a client"),
      _server(
          port, [this](const zmqlayer::ReceivedRequest& request) { return answer(request); },
          [this](std::optional<uid_t> peerUid) { return _admission.admits(peerUid); }) {}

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
    // The destructor calls stop again after an explicit one, and start may never have been called;
    // in both cases there is no thread to join.
    if (_thread.joinable()) _thread.join();
}

bool ServerConnection::is_available() const { return _server.is_available(); }

std::string ServerConnection::threadName(const zmqlayer::ReplyServer& socket) {
    return "Corvant: " + socket.endpoint();
}

std::string ServerConnection::answer(const zmqlayer::ReceivedRequest& request) {
    // This comes before the text is used, because a first frame too long to keep arrives empty.
    // One frame of 1048576 bytes passes, one of 1048577 does not.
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
