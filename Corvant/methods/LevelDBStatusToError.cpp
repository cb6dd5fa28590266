/*
 * Tests the status kinds in turn and builds a JSON-RPC error from the first match; an OK status
 * would also end at 106, so callers check ok() first.
 */
#include "Corvant/methods/LevelDBStatusToError.h"

#include <utility>

jsonrpc::Error LevelDBStatusToError(leveldb::Status status, jsonrpc::Json data) {
    const int code = status.IsCorruption()          ? 101
                     : status.IsIOError()           ? 102
                     : status.IsInvalidArgument()   ? 103
                     : status.IsNotFound()          ? 104
                     : status.IsNotSupportedError() ? 105
                                                    : 106;
    return jsonrpc::Error(code, status.ToString(), std::move(data));
}
