/*
 * Turns the parse error, with the caller's data, into an exception.
 */
#include "Protocol/jsonrpc/ParseError.h"

#include <utility>

namespace jsonrpc {

ParseError::ParseError(Json data) : ProtocolError(Error::parseError(std::move(data))) {}

}  // namespace jsonrpc
