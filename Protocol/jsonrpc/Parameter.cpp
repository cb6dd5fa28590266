/*
 * Keeps params as one JSON value and hands it back unchanged.
 */
#include "Protocol/jsonrpc/Parameter.h"

#include <utility>

namespace jsonrpc {

Parameter::Parameter(Json value) : value_(std::move(value)) {}

const Json& Parameter::toJson() const { return value_; }

}  // namespace jsonrpc
