#pragma once

#include <cstdint>
#include <string>

namespace hv::util::string {

// Renders an error code as hexadecimal text, such as "0x0000001f".
class FormatErrorMessage {
public:
    explicit FormatErrorMessage(std::uint64_t code);

    static std::string toString(std::uint64_t code);
    // The code twice, the second time in parentheses: "0x0000001f (0x0000001f)".
    std::string toString() const;

private:
    std::uint64_t code_;
};

}  // namespace hv::util::string
