/*
 * Carries an Error through a throw and picks its text.
 */
#include "Protocol/jsonrpc/ProtocolError.h"

#include <utility>

namespace jsonrpc {

ProtocolError::ProtocolError(Error error) : error_(std::move(error)) {}

const Error& ProtocolError::error() const noexcept { return error_; }

const char* ProtocolError::what() const noexcept {
    const Json& data = error_.data();
    // The text is borrowed from error_, so the pointer lasts no longer than this exception.
    return data.is_string() ? data.get_ref<const std::string&>().c_str() : error_.message().c_str();
}

}  // namespace jsonrpc
