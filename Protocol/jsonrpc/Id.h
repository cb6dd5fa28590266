#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "Protocol/jsonrpc/Json.h"

namespace jsonrpc {

// The id of a request or response: a string, an integer or null. A reply that a client reads may
// carry any JSON value there.
class Id {
public:
    Id() = default;  // null
    template <typename Integer,
              std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    Id(Integer number) : value_(number) {}
    Id(std::string text);
    Id(const char* text);

    // The id a JSON value stands for; nothing when the value is no valid id.
    static std::optional<Id> fromJson(const Json& value);
    // A reply's id as it came, whatever the value: a client never compares it with its request's.
    static Id ofReply(const Json& value);

    bool isNull() const;
    const Json& toJson() const;

private:
    Json value_;
};

}  // namespace jsonrpc
