#pragma once

#include <string>

#include "Protocol/jsonrpc/Entity.h"

namespace jsonrpc {

// A JSON-RPC error object: code, message and optional data (null data is left out).
class Error : public Entity {
public:
    Error(int code, std::string message, Json data = nullptr);

    // The protocol's own errors.
    static Error parseError(Json data = nullptr);      // -32700 "Parse error"
    static Error invalidRequest(Json data = nullptr);  // -32600 "Invalid Request"
    static Error methodNotFound();                     // -32601 "Method not found"
    static Error invalidParams(Json data = nullptr);   // -32602 "Invalid params"
    static Error internalError();                      // -32603 "Internal error"

    int code() const;
    const std::string& message() const;
    const Json& data() const;

    Json toJson() const override;

private:
    int code_;
    std::string message_;
    Json data_;
};

}  // namespace jsonrpc
