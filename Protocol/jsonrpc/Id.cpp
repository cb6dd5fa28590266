/*
 * Keeps an id as the JSON value it was read from, so that writing it back needs no conversion.
 */
#include "Protocol/jsonrpc/Id.h"

#include <utility>

namespace jsonrpc {

Id::Id(std::string text) : value_(std::move(text)) {}

Id::Id(const char* text) : value_(text) {}

std::optional<Id> Id::fromJson(const Json& value) {
    // A number such as 1.5 is refused here, though ofReply would keep it.
    if (!value.is_null() && !value.is_string() && !value.is_number_integer()) {
        return std::nullopt;
    }
    return ofReply(value);
}

Id Id::ofReply(const Json& value) {
    Id id;
    id.value_ = value;
    return id;
}

bool Id::isNull() const { return value_.is_null(); }

const Json& Id::toJson() const { return value_; }

}  // namespace jsonrpc
