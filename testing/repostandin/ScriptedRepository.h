#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "repostandin/ScriptedReplier.h"
#include "repostandin/TempHome.h"

// A repository for tests of a card walk without the server: a temporary HOME whose run file names a
// scripted endpoint that answers reads of the readers, the cards and their provider from a model the
// test may change at any time, from any thread. Readers are listed in the order they were first set.
class ScriptedRepository {
public:
    static constexpr const char* provider = "/providers/P";

    ScriptedRepository();
    ScriptedRepository(const ScriptedRepository&) = delete;
    ScriptedRepository& operator=(const ScriptedRepository&) = delete;

    // The reader holds the card node path, or no card when it is empty.
    void setReader(const std::string& reader, const std::string& cardPath);
    // The value of the card node "/cards/<name>".
    void setCard(const std::string& name, const nlohmann::json& value);
    // A card with one 2048-bit key and that change counter, in the reader.
    void placeCard(const std::string& reader, const std::string& name, std::int64_t serverChangeCounter);
    // Every request received so far.
    std::size_t requests() const;
    const TempHome& home() const;

private:
    std::optional<std::string> reply(const std::string& request) const;

    mutable std::mutex _mutex;
    std::vector<std::pair<std::string, std::string>> _readers;
    std::map<std::string, nlohmann::json> _cards;
    TempHome _home;
    ScriptedReplier _replier;
};
