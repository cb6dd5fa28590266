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
    // Reads of `subject` ("*": of every subject) get `reply` instead of the model's answer, or no
    // answer at all when it is empty. With `fromThenOn`, so does every read after the first such
    // one, as with a server that broke at that read.
    void replaceReplies(const std::string& subject, std::optional<std::string> reply,
                        bool fromThenOn = false);
    // Back to the model's answers.
    void answerFromModel();
    // Every request received so far.
    std::size_t requests() const;
    // The subject of every read received so far, in order.
    std::vector<std::string> subjects() const;
    const TempHome& home() const;

private:
    struct Replacement {
        std::string subject;
        std::optional<std::string> reply;
        bool fromThenOn = false;
        bool broken = false;
    };

    static std::string subjectOf(const std::string& request);
    std::optional<std::string> reply(const std::string& request);
    std::optional<std::string> modelReply(const std::string& subject) const;

    mutable std::mutex _mutex;
    std::optional<Replacement> _replacement;
    std::vector<std::pair<std::string, std::string>> _readers;
    std::map<std::string, nlohmann::json> _cards;
    TempHome _home;
    ScriptedReplier _replier;
};
