/*
 * Reads JSON numbers into fixed-width integers without undefined conversions. Both public readers
 * go through wholeNumber, which reduces each numeric type to 64 bits and a sign flag; readInt32
 * then narrows the result.
 */
#include "Corvant/tavrel/JsonNumbers.h"

#include <cmath>
#include <limits>

namespace tavrel {

namespace {

// Any JSON number as a signed or unsigned integer: floating-point values are cut toward zero and
// must lie within [-2^63, 2^64).
struct WholeNumber {
    // Needed because -1 and 18446744073709551615 have the same 64 bits.
    bool negative;
    std::uint64_t magnitudeBits;  // the value itself when not negative, else its two's complement
};

WholeNumber wholeNumber(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_unsigned:
            return {false, value.get_ref<const nlohmann::json::number_unsigned_t&>()};
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get_ref<const nlohmann::json::number_integer_t&>();
            return {v < 0, static_cast<std::uint64_t>(v)};
        }
        case nlohmann::json::value_t::number_float: {
            const double cut = std::trunc(value.get_ref<const nlohmann::json::number_float_t&>());
            // The bound 2^64 is excluded because it no longer fits, and the test must precede the
            // cast. 3.9 gives 3; -0.5 is cut to -0.0 and counts as zero.
            if (cut >= 0.0 && cut < 18446744073709551616.0) return {false, static_cast<std::uint64_t>(cut)};
            if (cut < 0.0 && cut >= -9223372036854775808.0)
                return {true, static_cast<std::uint64_t>(static_cast<std::int64_t>(cut))};
            // NaN also ends here, since every comparison with it is false.
            throw nlohmann::json::out_of_range::create(406, "number out of range", &value);
        }
        default:
            throw nlohmann::json::type_error::create(
                302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
}

}  // namespace

std::uint64_t readU64(const nlohmann::json& value) { return wholeNumber(value).magnitudeBits; }

std::int32_t readInt32(const nlohmann::json& value) {
    const WholeNumber n = wholeNumber(value);
    const auto asSigned = static_cast<std::int64_t>(n.magnitudeBits);
    // Non-negative values are compared unsigned: 2^63 read as signed would be negative and pass a
    // check on the upper limit alone.
    const bool fits =
        n.negative ? asSigned >= std::numeric_limits<std::int32_t>::min()
                   : n.magnitudeBits <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (!fits) throw nlohmann::json::out_of_range::create(406, "number out of 32-bit range", &value);
    return static_cast<std::int32_t>(asSigned);
}

}  // namespace tavrel
