/*
 * Builds a call and writes it without an id member, which is how the parser tells it from a
 * request.
 */
#include "Protocol/jsonrpc/Notification.h"

#include <utility>

namespace jsonrpc {

Notification::Notification(std::string method, Json params)
    : Entity(Kind::notification), method_(std::move(method)), params_(std::move(params)) {}

const std::string& Notification::method() const { return method_; }

const Parameter& Notification::params() const { return params_; }

Json Notification::toJson() const {
    Json json = {{"jsonrpc", "2.0"}, {"method", method_}};
    // An empty array or object is not null, so it is still written.
    if (!params_.toJson().is_null()) {
        json["params"] = params_.toJson();
    }
    return json;
}

}  // namespace jsonrpc
