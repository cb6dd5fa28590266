#pragma once

#include <nlohmann/json.hpp>

namespace jsonrpc {

// The JSON value of every message: objects keep their keys in ascending order, so output is sorted.
using Json = nlohmann::json;

}  // namespace jsonrpc
