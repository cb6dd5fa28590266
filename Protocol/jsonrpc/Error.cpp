/*
 * Holds an error's code, message and data and renders them as a JSON object. The named factories
 * fix code and message, and some let the caller attach data.
 */
#include "Protocol/jsonrpc/Error.h"

#include <utility>

namespace jsonrpc {

Error::Error(int code, std::string message, Json data)
    : Entity(Kind::error), code_(code), message_(std::move(message)), data_(std::move(data)) {}

Error Error::parseError(Json data) { return Error(-32700, "Parse error", std::move(data)); }

Error Error::invalidRequest(Json data) { return Error(-32600, "Invalid Request", std::move(data)); }

Error Error::methodNotFound() { return Error(-32601, "Method not found"); }

Error Error::invalidParams(Json data) { return Error(-32602, "Invalid params", std::move(data)); }

Error Error::internalError() { return Error(-32603, "Internal error"); }

int Error::code() const { return code_; }

const std::string& Error::message() const { return message_; }

const Json& Error::data() const { return data_; }

Json Error::toJson() const {
    Json json = {{"code", code_}, {"message", message_}};
    // Null stands for no data, so methodNotFound() renders as {"code":-32601,"message":"Method not
    // found"}; an empty string or object is not null and is still written.
    if (!data_.is_null()) {
        json["data"] = data_;
    }
    return json;
}

}  // namespace jsonrpc
