/*
 * Parses the text on the caller's thread, hands the message to the dispatcher and waits for its
 * result; a request that yields no result is answered through parseErrorReply.
 */
#include "Corvant/methods/handleRequest.h"

#include <exception>

#include "Corvant/methods/CommandDispatcher.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Json.h"
#include "Protocol/jsonrpc/Parser.h"

namespace {

std::string parseErrorReply(jsonrpc::Json data, jsonrpc::Json id) {
    const jsonrpc::Json reply = {{"error", jsonrpc::Error::parseError(std::move(data)).toJson()},
                                 {"id", std::move(id)},
                                 {"jsonrpc", "2.0"}};
    // The reason may quote bytes that are not UTF-8; the reply must still go out.
    return reply.dump(-1, ' ', false, jsonrpc::Json::error_handler_t::replace);
}

}  // namespace

std::string handleRequest(CommandDispatcher& dispatcher, const std::string& text) {
    try {
        const auto entity = jsonrpc::parse(text);
        if (!entity) {
            // Parsed a second time as plain JSON just to find an id to echo: {"id":7} is answered
            // with id 7, [1] with id 0. Should this raise, the catch below answers with a null id.
            const jsonrpc::Json value = jsonrpc::parseJson(text);
            const bool hasId = value.is_object() && value.contains("id");
            return parseErrorReply("Invalid JSONRPC request.", hasId ? value.at("id") : jsonrpc::Json(0));
        }
        Poco::ActiveResult<std::string> result = dispatcher.process(entity);
        result.wait();
        // A failure on the dispatcher's thread is kept in the result and not thrown here, so it
        // must be asked for before the data is used.
        return result.failed() ? parseErrorReply(result.error(), nullptr) : result.data();
    } catch (const std::exception& e) {
        return parseErrorReply(e.what(), nullptr);
    }
}
