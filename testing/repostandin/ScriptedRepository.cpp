/*
 * Serves a small repository model of readers and cards to a client that finds it through a run
 * file in a temporary home. Setters change the model from test threads while the replier's thread
 * builds answers from it, so both sides take the same mutex. The client sees a change from its
 * next read on, since replies are built afresh for each request.
 */
#include "repostandin/ScriptedRepository.h"

#include <unistd.h>

#include <algorithm>

#include "repostandin/CardNodes.h"
#include "repostandin/Replies.h"

using nlohmann::json;

// The replier is the last member, so its thread starts after the model and mutex exist and is
// joined before they are destroyed. The run file comes last because it needs the bound port.
ScriptedRepository::ScriptedRepository()
    : _replier([this](const std::string& request) { return reply(request); }) {
    // The publisher port is never used by a walk.
    _home.writeRunFile(::getpid(), _replier.port(), 1);
}

void ScriptedRepository::setReader(const std::string& reader, const std::string& cardPath) {
    const std::lock_guard<std::mutex> lock(_mutex);
    // A known reader keeps its place in the list and only its card path changes; a linear search
    // over a vector keeps the order of first setting.
    const auto found = std::find_if(_readers.begin(), _readers.end(),
                                    [&reader](const auto& entry) { return entry.first == reader; });
    if (found == _readers.end()) {
        _readers.emplace_back(reader, cardPath);
    } else {
        found->second = cardPath;
    }
}

void ScriptedRepository::setCard(const std::string& name, const json& value) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _cards[name] = value;
}

// The mutex is not recursive, so this leaves locking to the two setters. Storing the card first
// means a walk between the two steps never meets a reader that names a card not yet stored.
void ScriptedRepository::placeCard(const std::string& reader, const std::string& name,
                                   std::int64_t serverChangeCounter) {
    setCard(name, CardNodes::card(name, provider, json::array({CardNodes::key("01", 2048, 1)}),
                                  serverChangeCounter));
    setReader(reader, "/cards/" + name);
}

std::size_t ScriptedRepository::requests() const { return _replier.received().size(); }

const TempHome& ScriptedRepository::home() const { return _home; }

std::optional<std::string> ScriptedRepository::reply(const std::string& request) const {
    const std::string subject = json::parse(request).at("params").at("subject").get<std::string>();
    const std::lock_guard<std::mutex> lock(_mutex);
    if (subject == "/readers") {
        json names = json::array();
        for (const auto& entry : _readers) names.push_back(entry.first);
        return resultReply(
            {{"subject", subject}, {"data", json::object()}, {"references", {{"readers", names}}}});
    }
    for (const auto& entry : _readers) {
        if (subject == "/readers/" + entry.first) {
            json data = {{"name", entry.first}};
            // An empty reader has no "card" member at all, rather than an empty string.
            if (!entry.second.empty()) data["card"] = entry.second;
            return resultReply({{"subject", subject}, {"data", data}, {"references", json::object()}});
        }
    }
    if (subject == "/cards") {
        json names = json::array();
        for (const auto& entry : _cards) names.push_back(entry.first);
        return resultReply(
            {{"subject", subject}, {"data", json::object()}, {"references", {{"cards", names}}}});
    }
    for (const auto& entry : _cards) {
        if (subject == "/cards/" + entry.first)
            return resultReply(
                {{"subject", subject}, {"data", entry.second}, {"references", json::object()}});
    }
    if (subject == provider)
        return resultReply(
            {{"subject", subject}, {"data", CardNodes::provider({1})}, {"references", json::object()}});
    return std::string(notFoundReply);
}
