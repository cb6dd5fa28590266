/*
 * Collects entities in the order added and renders each through its own toJson(), so one batch can
 * mix kinds.
 */
#include "Protocol/jsonrpc/Batch.h"

#include <utility>

namespace jsonrpc {

Batch::Batch() : Entity(Kind::batch) {}

void Batch::add(std::shared_ptr<Entity> entity) { entities_.push_back(std::move(entity)); }

const std::vector<std::shared_ptr<Entity>>& Batch::entities() const { return entities_; }

Json Batch::toJson() const {
    // Starts as an array so that an empty batch gives [] and not null.
    Json json = Json::array();
    for (const auto& entity : entities_) {
        json.push_back(entity->toJson());
    }
    return json;
}

}  // namespace jsonrpc
