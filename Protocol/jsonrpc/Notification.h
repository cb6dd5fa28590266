#pragma once

#include <string>

#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Parameter.h"

namespace jsonrpc {

// A call without an id, which gets no reply. Null params are left out of the text.
class Notification : public Entity {
public:
    explicit Notification(std::string method, Json params = nullptr);

    const std::string& method() const;
    const Parameter& params() const;

    Json toJson() const override;

private:
    std::string method_;
    Parameter params_;
};

}  // namespace jsonrpc
