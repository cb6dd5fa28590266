/*
 * Gives every such refusal the same what() text.
 */
#include "Corvant/connector/InvalidProtocolData.h"

InvalidProtocolData::InvalidProtocolData() : std::runtime_error("invalid protocol data") {}
