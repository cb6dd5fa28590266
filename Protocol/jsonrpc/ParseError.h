#pragma once

#include "Protocol/jsonrpc/ProtocolError.h"

namespace jsonrpc {

// Raised for text that cannot be read as JSON, or a message that must not arrive where it did:
// code -32700 "Parse error" with optional data.
class ParseError : public ProtocolError {
public:
    explicit ParseError(Json data = nullptr);
};

}  // namespace jsonrpc
