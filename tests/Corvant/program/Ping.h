#pragma once

#include <string>

namespace programtest {

// The server's liveness call and its one reply.
inline const std::string ping = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
inline const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":["pong"]})";

}  // namespace programtest
