#pragma once

#include <optional>

#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Id.h"

namespace jsonrpc {

// The reply to a request: a result or an error, with the request's id.
class Response : public Entity {
public:
    Response(Id id, Json result);
    Response(Id id, Error error);

    const Id& id() const;
    const Json& result() const;                 // null in an error reply
    Json takeResult();                          // moves the result out, leaving null
    const std::optional<Error>& error() const;  // set in an error reply

    Json toJson() const override;
    // As toJson() would give it, without first copying the result into a reply object.
    std::string toString() const override;

private:
    Id id_;
    Json result_;
    std::optional<Error> error_;
};

}  // namespace jsonrpc
