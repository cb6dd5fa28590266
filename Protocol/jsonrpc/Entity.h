#pragma once

#include <string>

#include "Protocol/jsonrpc/Json.h"

namespace jsonrpc {

// Anything a JSON-RPC 2.0 text can hold, or a reply can be made of.
class Entity {
public:
    enum class Kind {
        request,
        notification,
        response,  // a result or an error reply, with its id
        batch,
        error,          // a bare error object: what a batch holds for an element that is no message
        request_error,  // an error object together with a request id
    };

    virtual ~Entity() = default;

    Kind kind() const;
    virtual Json toJson() const = 0;

    // Compact JSON, keys ascending, non-ASCII text unchanged; text that is not UTF-8 raises.
    virtual std::string toString() const;

protected:
    explicit Entity(Kind kind);
    Entity(const Entity&) = default;
    Entity& operator=(const Entity&) = default;

private:
    Kind kind_;
};

}  // namespace jsonrpc
