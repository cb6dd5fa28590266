/*
 * Compares a peer's uid with the effective uid of this process and limits how many refusals reach
 * the log. Admission itself never depends on the log state.
 */
#include "Corvant/connection/OwnUserAdmission.h"

#include <unistd.h>

namespace zmqlayer {

namespace {
// Refused users whose refusal is logged, each once.
constexpr std::size_t kLoggedRefusals = 64;
}  // namespace

OwnUserAdmission::OwnUserAdmission(Poco::Logger& logger, const std::string& prefix, const std::string& whom)
    : _logger(logger),
      _refusal(prefix + "Access denied to " + whom + " from uid "),
      _furtherRefusals(prefix + "Access denied to " + whom +
                       " from further uids; their refusals are not logged") {}

bool OwnUserAdmission::admits(std::optional<uid_t> peerUid) {
    if (peerUid && *peerUid == ::geteuid()) return true;
    // An empty uid is a set key of its own, so unknown peers share one entry.
    if (_furtherRefusalsUnlogged || _refusedUsers.count(peerUid) != 0) return false;
    if (_refusedUsers.size() < kLoggedRefusals) {
        _refusedUsers.insert(peerUid);
        _logger.warning(_refusal + (peerUid ? std::to_string(*peerUid) : std::string("unknown")));
    } else {
        // Reached by the 65th distinct refused user, who is not stored.
        _furtherRefusalsUnlogged = true;
        _logger.warning(_furtherRefusals);
    }
    return false;
}

}  // namespace zmqlayer
