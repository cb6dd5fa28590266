/*
 * Runs a PublishServer on a thread that lasts as long as this object. The constructor starts it
 * last, when the server is already listening, and the destructor stops the loop before the join,
 * which would otherwise wait on it.
 */
#include "Corvant/connection/PublishSocket.h"

#include <exception>
#include <optional>

namespace zmqlayer {

namespace {
const std::string logPrefix = "[PublishSocket] ";
}  // namespace

PublishSocket::PublishSocket(const sockaddr_in& address, Poco::Logger& logger)
    : _logger(logger),
      _admission(logger, logPrefix, "a subscriber"),
      _server(address, [this](std::optional<uid_t> peerUid) { return _admission.admits(peerUid); }) {
    _thread = std::thread([this] {
        try {
            _server.run();
        } catch (const std::exception& error) {
            // An exception leaving the thread function would end the whole process.
            _logger.error(logPrefix + "publish socket failed: " + error.what());
        }
    });
}

PublishSocket::~PublishSocket() {
    _server.stop();
    _thread.join();
}

int PublishSocket::port() const { return _server.port(); }

std::size_t PublishSocket::send(const std::string& frame) {
    _server.send(frame);
    return frame.size();
}

}  // namespace zmqlayer
