/*
 * Teaches the JSON library to convert optional values wherever they occur, including the tolerant
 * and ifPresent readers.
 */
#pragma once
// JSON conversion of std::optional members: empty is null, null reads as empty.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "Corvant/tavrel/JsonNumbers.h"

namespace nlohmann {

template <typename T>
struct adl_serializer<std::optional<T>> {
    template <typename Json>
    static void to_json(Json& target, const std::optional<T>& value) {
        if (value)
            target = *value;
        else
            target = nullptr;
    }

    template <typename Json>
    static void from_json(const Json& source, std::optional<T>& value) {
        // Null must be tested first, because readU64 throws on it.
        if (source.is_null()) {
            value.reset();
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
            // The library's own conversion would accept true as 1; readU64 rejects it.
            value = tavrel::readU64(source);
        } else {
            value = source.template get<T>();
        }
    }
};

}  // namespace nlohmann
