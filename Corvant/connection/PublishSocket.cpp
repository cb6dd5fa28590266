#include "Corvant/connection/PublishSocket.h"

#include <Poco/Format.h>
#include <unistd.h>

#include <exception>

namespace zmqlayer {

namespace {
const std::string logPrefix = "[PublishSocket] ";
// Refused users remembered for the log; past it, the log starts afresh.
constexpr std::size_t kRememberedRefusals = 64;
}  // namespace

PublishSocket::PublishSocket(const sockaddr_in& address, Poco::Logger& logger)
    : _logger(logger),
      _server(address, [this](std::optional<uid_t> peerUid) { return fromOwnUser(peerUid); }) {
    _thread = std::thread([this] {
        try {
            _server.run();
        } catch (const std::exception& error) {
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

bool PublishSocket::fromOwnUser(std::optional<uid_t> peerUid) {
    if (peerUid && *peerUid == ::geteuid()) return true;
    // A refused subscribe socket connects again every tenth of a second: one line per user is enough.
    if (_refusedUsers.size() == kRememberedRefusals) _refusedUsers.clear();
    if (_refusedUsers.insert(peerUid).second)
        _logger.warning(Poco::format("%sAccess denied to a subscriber from uid %s", logPrefix,
                                     peerUid ? std::to_string(*peerUid) : std::string("unknown")));
    return false;
}

}  // namespace zmqlayer
