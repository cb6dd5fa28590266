#pragma once

#include "Protocol/jsonrpc/Json.h"

// A copy of the value for the log: every "authorization" member, at any depth, holds "***".
// Those tokens let whoever reads them sign, so they must never reach a log line.
jsonrpc::Json redactForLog(jsonrpc::Json value);
