#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// TCP listeners of another user on 127.0.0.1: a forked child drops to uid and gid 65534 and listens on
// the ports, counting every connection it accepts and every byte it is sent until it is stopped. Only
// root can drop to another user: see `possible`.
class OtherUserListener {
public:
    static constexpr uid_t kUid = 65534;
    static constexpr std::size_t kMostPorts = 4;

    struct Traffic {
        std::size_t connections = 0;
        std::size_t bytes = 0;
        bool operator==(const Traffic& other) const {
            return connections == other.connections && bytes == other.bytes;
        }
        friend std::ostream& operator<<(std::ostream& out, const Traffic& traffic) {
            return out << traffic.connections << " connections, " << traffic.bytes << " bytes";
        }
    };

    // Whether this process may make one.
    static bool possible();
    // In a forked child of a process that may: takes uid and gid kUid, with no supplementary groups.
    // False when that failed.
    static bool becomeOtherUser();
    // The line a client socket reports when it finds such a listener at the port.
    static std::string refusalAt(int port);

    // Listens on each port (0: a free one) with SO_REUSEADDR, as servers bind theirs, so that a port a
    // server just left can be taken. Raises std::runtime_error when the child cannot listen on all.
    explicit OtherUserListener(const std::vector<int>& ports = {0});
    ~OtherUserListener();
    OtherUserListener(const OtherUserListener&) = delete;
    OtherUserListener& operator=(const OtherUserListener&) = delete;

    // The ports listened on, in the order asked for.
    const std::vector<int>& ports() const;
    int port() const;

    // Ends the child and tells what it was sent; the same once it has ended.
    Traffic stop();

private:
    // Ends the child once; what it told, if it did.
    std::optional<Traffic> end();

    pid_t _child = -1;
    bool _ended = false;
    int _control = -1;  // closing it asks the child to stop
    int _results = -1;  // the child's ports, then its traffic
    std::vector<int> _ports;
    std::optional<Traffic> _traffic;
};

}  // namespace testsupport
