/*
 * Keeps the kind set at construction and builds text from the derived class's toJson().
 */
#include "Protocol/jsonrpc/Entity.h"

namespace jsonrpc {

Entity::Entity(Kind kind) : kind_(kind) {}

Entity::Kind Entity::kind() const { return kind_; }

std::string Entity::toString() const { return toJson().dump(-1, ' ', false, Json::error_handler_t::strict); }

}  // namespace jsonrpc
