#pragma once
// Strict reading of the numbers the remote service sends: the JSON library's own casts accept
// booleans and turn out-of-range floating-point values into undefined behaviour.

#include <cstdint>
#include <nlohmann/json.hpp>

namespace tavrel {

// An unsigned 64-bit member: any JSON number; a fraction is cut off and a negative value wraps like a
// JSON integer would. Strings, booleans, null and values beyond the 64-bit range raise the JSON
// library's errors.
std::uint64_t readU64(const nlohmann::json& value);

// An enumeration member: any JSON number within the 32-bit signed range, fraction cut off.
std::int32_t readInt32(const nlohmann::json& value);

}  // namespace tavrel
