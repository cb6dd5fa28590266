#pragma once

#include <string>

#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Id.h"
#include "Protocol/jsonrpc/Parameter.h"

namespace jsonrpc {

// A call that expects a reply. Null params are left out of the text.
class Request : public Entity {
public:
    Request(Id id, std::string method, Json params = nullptr);

    const Id& id() const;
    const std::string& method() const;
    const Parameter& params() const;

    Json toJson() const override;

private:
    Id id_;
    std::string method_;
    Parameter params_;
};

}  // namespace jsonrpc
