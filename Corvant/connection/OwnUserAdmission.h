#pragma once

#include <Poco/Logger.h>
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

namespace zmqlayer {

// Lets in only the connections whose far end belongs to this process's own user, and logs the
// first refusal of each other user: a refused ZeroMQ socket connects again every tenth of a second,
// a hostile client as fast as it can, and one line per user is enough. Past a few users, one more
// line says that the refusals of further users go unlogged, and the log hears no more of them: a
// user may own a range of thousands of uids (a rootless container's), and a line for each would
// crowd the owner's history out of the log. For the one thread that accepts the connections.
class OwnUserAdmission {
public:
    // A refusal is logged as "<prefix>Access denied to <whom> from uid <uid, or unknown>", the end
    // of the logging as "<prefix>Access denied to <whom> from further uids; their refusals are not
    // logged".
    OwnUserAdmission(Poco::Logger& logger, const std::string& prefix, const std::string& whom);

    // Whether a connection whose far end belongs to `peerUid` (empty when unknown) is let in.
    bool admits(std::optional<uid_t> peerUid);

private:
    Poco::Logger& _logger;
    const std::string _refusal;
    const std::string _furtherRefusals;
    std::set<std::optional<uid_t>> _refusedUsers;  // whose refusal was logged
    bool _furtherRefusalsUnlogged = false;
};

}  // namespace zmqlayer
