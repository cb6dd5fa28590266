#pragma once
// How the members of the service's bodies are read and written; see each mode's comment.

#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "Corvant/tavrel/JsonNumbers.h"
#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

template <typename T>
T readValue(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::uint64_t>)
        return readU64(value);
    else
        return value.get<T>();
}

// The key must be there and convert, or the whole body fails.
template <typename T>
void required(const nlohmann::json& j, const char* key, T& member) {
    member = readValue<T>(j.at(key));
}

// Read when present and convertible; any error of the JSON library leaves the member empty.
template <typename T>
void tolerant(const nlohmann::json& j, const char* key, std::optional<T>& member) {
    try {
        member = j.at(key).get<std::optional<T>>();
    } catch (const nlohmann::json::exception&) {
        member.reset();
    }
}

// Read only when the key is there; a present value that does not convert fails the body.
template <typename T>
void ifPresent(const nlohmann::json& j, const char* key, std::optional<T>& member) {
    if (j.is_object() && j.contains(key)) member = j.at(key).get<std::optional<T>>();
}

template <typename T>
void writeIfSet(nlohmann::json& j, const char* key, const std::optional<T>& member) {
    if (member) j[key] = *member;
}

}  // namespace tavrel
