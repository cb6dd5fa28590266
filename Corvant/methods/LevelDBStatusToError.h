#pragma once

#include <leveldb/status.h>

#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Json.h"

// The error for a failed store status: 101 corruption, 102 I/O error, 103 invalid argument,
// 104 not found, 105 not supported, 106 anything else; the message is the status text.
jsonrpc::Error LevelDBStatusToError(leveldb::Status status, jsonrpc::Json data);
