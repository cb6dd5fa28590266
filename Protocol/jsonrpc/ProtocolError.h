#pragma once

#include <exception>

#include "Protocol/jsonrpc/Error.h"

namespace jsonrpc {

// A raised protocol error. Its text is the error's data when that is a string, else its message.
class ProtocolError : public std::exception {
public:
    explicit ProtocolError(Error error);

    const Error& error() const noexcept;
    const char* what() const noexcept override;

private:
    Error error_;
};

}  // namespace jsonrpc
