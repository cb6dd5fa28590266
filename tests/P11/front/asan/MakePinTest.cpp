/*
 * Checks that makePin packs digits two to a byte into a result of exactly the requested length,
 * and that it throws when the digits do not fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "P11/profile/Utils.h"
#include "tests/P11/profile/PinBytes.h"

namespace {

namespace utils = pkcs11::utils;

// "1234567890" repeated up to `count` digits.
std::string digits(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The tenth digit, i = 9, gives 10 % 10 = 0, and the eleventh starts again at 1.
        text += static_cast<char>('0' + (i + 1) % 10);
    }
    return text;
}

}  // namespace

// Packed digits take half a byte each. Results longer than 16 bytes live on the heap, where a
// write past their end is caught here.
TEST(MakePin, PackedDigitsStayInsideTheResult) {
    const std::vector<std::uint8_t> seventeen{0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78,
                                              0x90, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34};
    std::vector<std::uint8_t> oddSeventeen = seventeen;
    // 33 digits leave the last byte half used: the final 3 goes in the upper half and the filler F
    // in the lower.
    oddSeventeen.back() = 0x3F;
    const struct {
        std::string pin;
        std::uint64_t length;
        std::vector<std::uint8_t> expected;
    } fitting[]{
        {"1234", 2, {0x12, 0x34}},   {"123", 2, {0x12, 0x3F}},       {"", 0, {}},
        {digits(34), 17, seventeen}, {digits(33), 17, oddSeventeen},
    };
    for (const auto& c : fitting) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(bytesOf(utils::makePin(pinOf(c.pin), utils::PIN_BCD, c.length, 0xFF)), c.expected);
    }

    // Each PIN needs more than twice the length in digits: 17 bytes hold 34, so 35 is the first
    // count refused, and length 0 has no room even for one.
    const struct {
        std::string pin;
        std::uint64_t length;
    } tooLong[]{{"12345", 2}, {digits(35), 17}, {digits(64), 17}, {"1", 0}};
    for (const auto& c : tooLong) {
        SCOPED_TRACE(c.pin);
        EXPECT_THROW(utils::makePin(pinOf(c.pin), utils::PIN_BCD, c.length, 0xFF), std::invalid_argument);
    }
}
