#pragma once

#include <stdexcept>

// A transaction, or a node it leads to, that does not hold what the connector needs.
class InvalidProtocolData : public std::runtime_error {
public:
    InvalidProtocolData();
};
