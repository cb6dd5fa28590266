#pragma once

#include <string>

#include "Protocol/jsonrpc/Json.h"

namespace jsonrpc {

// The "params" of a request or notification, read by name.
class Parameter {
public:
    Parameter() = default;  // no params
    explicit Parameter(Json value);

    // The member `name` as a T. A missing member, params that are no object, or a value that does
    // not convert to T raise a std::exception.
    template <typename T = Json>
    T get(const std::string& name) const {
        return value_.at(name).template get<T>();
    }

    // The params exactly as they arrived; null when there were none.
    const Json& toJson() const;

private:
    Json value_;
};

}  // namespace jsonrpc
