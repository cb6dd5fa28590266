/*
 * Fixes the exception's text, so each throw carries the same message.
 */
#include "Corvant/subsystem/InvalidProtocolData.h"

InvalidProtocolData::InvalidProtocolData() : std::runtime_error("invalid protocol data") {}
