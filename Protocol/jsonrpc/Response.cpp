/*
 * Holds a reply as an id with either a result or an error; whether error_ is set decides which of
 * the two is written.
 */
#include "Protocol/jsonrpc/Response.h"

#include <utility>

namespace jsonrpc {

Response::Response(Id id, Json result)
    : Entity(Kind::response), id_(std::move(id)), result_(std::move(result)) {}

Response::Response(Id id, Error error)
    : Entity(Kind::response), id_(std::move(id)), error_(std::move(error)) {}

const Id& Response::id() const { return id_; }

const Json& Response::result() const { return result_; }

// After this call a result reply is written with "result":null.
Json Response::takeResult() { return std::exchange(result_, Json()); }

const std::optional<Error>& Response::error() const { return error_; }

Json Response::toJson() const {
    Json json = {{"id", id_.toJson()}, {"jsonrpc", "2.0"}};
    if (error_) {
        json["error"] = error_->toJson();
    } else {
        json["result"] = result_;
    }
    return json;
}

std::string Response::toString() const {
    if (error_) {
        return Entity::toString();
    }
    // The members in ascending key order, as the whole object would be written.
    const auto dump = [](const Json& value) {
        // With strict, a string that is not valid UTF-8 raises a Json exception instead of being
        // altered; -1 keeps the text on one line.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    };
    // Id 7 with result true gives {"id":7,"jsonrpc":"2.0","result":true}.
    return "{\"id\":" + dump(id_.toJson()) + ",\"jsonrpc\":\"2.0\",\"result\":" + dump(result_) + "}";
}

}  // namespace jsonrpc
