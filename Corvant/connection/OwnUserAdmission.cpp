#include "Corvant/connection/OwnUserAdmission.h"

#include <unistd.h>

namespace zmqlayer {

namespace {
// Refused users remembered for the log; past it, the log starts afresh.
constexpr std::size_t kRememberedRefusals = 64;
}  // namespace

OwnUserAdmission::OwnUserAdmission(Poco::Logger& logger, const std::string& prefix, const std::string& whom)
    : _logger(logger), _refusal(prefix + "Access denied to " + whom + " from uid ") {}

bool OwnUserAdmission::admits(std::optional<uid_t> peerUid) {
    if (peerUid && *peerUid == ::geteuid()) return true;
    if (_refusedUsers.size() == kRememberedRefusals) _refusedUsers.clear();
    if (_refusedUsers.insert(peerUid).second)
        _logger.warning(_refusal + (peerUid ? std::to_string(*peerUid) : std::string("unknown")));
    return false;
}

}  // namespace zmqlayer
