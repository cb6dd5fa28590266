#pragma once

#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Id.h"
#include "Protocol/jsonrpc/ProtocolError.h"

namespace jsonrpc {

// An error object bound to a request id. Raised for a request that cannot be served, and kept in a
// batch, where it stands for the reply {"error":…,"id":…,"jsonrpc":"2.0"}.
class RequestError : public Entity, public ProtocolError {
public:
    RequestError(Error error, Id id);

    const Id& id() const;

    Json toJson() const override;

private:
    Id id_;
};

}  // namespace jsonrpc
