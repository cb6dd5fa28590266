#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Corvant/subsystem/ConnectorContext.h"

// Stores and deletes nodes for the connector and announces each change that reached the store;
// a change the store refused is logged and not announced.
class ChangeWriter {
public:
    explicit ChangeWriter(const ConnectorContext& context);

    // Replaces the node's value with `value` as compact JSON, unannounced.
    bool write(const std::string& path, const nlohmann::json& value) const;
    // Replaces the node's value with `value` as compact JSON and publishes "update".
    bool store(const std::string& path, const nlohmann::json& value) const;
    // Deletes the node alone (its descendants stay) and publishes "removal".
    bool remove(const std::string& path) const;

private:
    const ConnectorContext& context;
};
