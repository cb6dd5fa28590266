/*
 * One object serves as exception and as batch entry: the ProtocolError base holds the error, this
 * class the id.
 */
#include "Protocol/jsonrpc/RequestError.h"

#include <utility>

namespace jsonrpc {

RequestError::RequestError(Error error, Id id)
    : Entity(Kind::request_error), ProtocolError(std::move(error)), id_(std::move(id)) {}

const Id& RequestError::id() const { return id_; }

Json RequestError::toJson() const {
    return {{"error", error().toJson()}, {"id", id_.toJson()}, {"jsonrpc", "2.0"}};
}

}  // namespace jsonrpc
