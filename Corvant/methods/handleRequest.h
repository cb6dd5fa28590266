#pragma once

#include <string>

class CommandDispatcher;

// Turns one request text into the reply text to send back: "" means an empty reply frame.
//
// The text is parsed here and served on the dispatcher's thread; the caller blocks until the reply
// is ready. Valid JSON that is no JSON-RPC message is answered with a parse error whose data is
// "Invalid JSONRPC request." and whose id is the text's "id" (else 0); anything that cannot be
// parsed or served is answered with a parse error carrying the reason as data and a null id.
// Never raises; may be called from any thread.
std::string handleRequest(CommandDispatcher& dispatcher, const std::string& text);
