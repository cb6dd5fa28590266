#pragma once

#include <limits>
#include <nlohmann/json.hpp>

// Reads a JSON integer into T. The JSON library would also take a boolean or a fraction for a
// number; a record member of that kind is of the wrong type, so it raises as a missing one does.
template <typename T>
T integerOf(const nlohmann::json& value) {
    const bool fits =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
            : value.is_number_integer() && value.get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                  value.get<std::int64_t>() <= std::numeric_limits<T>::max();
    if (!fits) {
        throw nlohmann::json::type_error::create(302, "integer of the record's range expected", &value);
    }
    return static_cast<T>(value.get<std::int64_t>());
}
