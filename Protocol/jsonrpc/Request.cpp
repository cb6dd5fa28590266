/*
 * Joins an id, a method name and params into a call and writes them as one JSON object.
 */
#include "Protocol/jsonrpc/Request.h"

#include <utility>

namespace jsonrpc {

Request::Request(Id id, std::string method, Json params)
    : Entity(Kind::request), id_(std::move(id)), method_(std::move(method)), params_(std::move(params)) {}

const Id& Request::id() const { return id_; }

const std::string& Request::method() const { return method_; }

const Parameter& Request::params() const { return params_; }

Json Request::toJson() const {
    // A null id is still written, as "id":null; without the member the text would read back as a
    // notification.
    Json json = {{"id", id_.toJson()}, {"jsonrpc", "2.0"}, {"method", method_}};
    if (!params_.toJson().is_null()) {
        json["params"] = params_.toJson();
    }
    return json;
}

}  // namespace jsonrpc
