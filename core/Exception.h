#pragma once

#include <stdexcept>
#include <string>

namespace core {

// Failure inside the crypto core; becomes CKR_GENERAL_ERROR at the module's edge.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message);

    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace core
