#pragma once

#include <string>

class CommandDispatcher;

// Turns one request text into the reply text to send back: "" means an empty reply frame.
//
// The text is parsed and served on the calling thread, in its turn with other callers. Valid JSON
// that is no JSON-RPC message is answered with a parse error whose data is "Invalid JSONRPC
// request." and whose id is the text's "id" (else 0); anything that cannot be parsed or served is
// answered with a parse error carrying the reason as data and a null id. Never raises; may be
// called from any thread.
std::string handleRequest(CommandDispatcher& dispatcher, const std::string& text);
