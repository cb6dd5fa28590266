#pragma once

#include <optional>
#include <string>

#include "Corvant/connector/ConnectorContext.h"

// Puts a card into the first virtual reader, in key order, that holds none.
class ReaderPlacement {
public:
    explicit ReaderPlacement(const ConnectorContext& context);

    // The reader the card went into, or nothing when every reader is taken. Throws
    // InvalidProtocolData when a reader node is not a JSON object.
    std::optional<std::string> place(const std::string& cardPath) const;

private:
    const ConnectorContext& context;
};
