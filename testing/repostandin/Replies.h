#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Reply frames for a scripted request endpoint, as the server writes them.

// The server's error reply to a read of a node that does not exist.
constexpr const char notFoundReply[] =
    R"({"jsonrpc":"2.0","id":1,"error":{"code":104,"message":"NotFound: "}})";

// A reply carrying `result`.
inline std::string resultReply(const nlohmann::json& result) {
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump();
}
