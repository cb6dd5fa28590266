#pragma once

#include <memory>
#include <vector>

#include "Protocol/jsonrpc/Entity.h"

namespace jsonrpc {

// A list of entities sent as one JSON array: the calls of a batch, or the replies to them.
class Batch : public Entity {
public:
    Batch();

    void add(std::shared_ptr<Entity> entity);
    const std::vector<std::shared_ptr<Entity>>& entities() const;

    Json toJson() const override;

private:
    std::vector<std::shared_ptr<Entity>> entities_;
};

}  // namespace jsonrpc
