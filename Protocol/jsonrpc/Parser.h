#pragma once

#include <memory>
#include <string>

#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Json.h"
#include "Protocol/jsonrpc/Response.h"

namespace jsonrpc {

// Deepest nesting of arrays and objects that a text may have.
constexpr int maxDepth = 512;

// Reads a JSON text. Text that is not JSON, or that nests deeper than maxDepth, raises ParseError
// "Parse error"; the depth is checked by a scan before reading, and neither the scan nor the reading
// recurses, so no depth of input exhausts the stack.
Json parseJson(const std::string& text);

// Reads a JSON-RPC 2.0 text: a Request, Notification, Response or Batch, or nullptr when the text
// is JSON but none of these.
// Raises ParseError as parseJson does; RequestError "Invalid request" for the empty batch, and
// RequestError "Invalid Request" (with the object's id, null when that id is invalid) for a
// message object that breaks the protocol's rules. In a batch, such an object becomes a
// RequestError entry and an element that is no message becomes the bare Error "Invalid Request".
std::shared_ptr<Entity> parse(const std::string& text);

// Reads a reply that must be exactly one Response, whose id may be any JSON value; anything else
// raises a ProtocolError.
Response parseResponse(const std::string& text);

}  // namespace jsonrpc
