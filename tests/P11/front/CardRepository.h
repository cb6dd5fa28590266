#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "companion/Companion.h"
#include "repostandin/CardNodes.h"
#include "testing/corvant/RepositoryServer.h"

// The server program with "/cards", a provider "/providers/P" and its own empty reader, and the
// companion through which a test places cards in readers, changes and takes them out. HOME points
// at the server for the object's lifetime, so make it before the library is initialised.
class CardRepository {
public:
    static constexpr const char* reader0 = "Halvenor Quillora Virtual Reader 0";
    static constexpr const char* provider = "/providers/P";

    CardRepository() {
        create("/cards", nlohmann::json::object());
        create("/providers", nlohmann::json::object());
        create(provider, CardNodes::provider({1, 2}));
    }

    // A card with one 2048-bit key; `edit` changes its value before it is created.
    void addCard(const std::string& name, std::int64_t serverChangeCounter,
                 const std::function<void(nlohmann::json&)>& edit = {}) {
        nlohmann::json card = CardNodes::card(
            name, provider, nlohmann::json::array({CardNodes::key("01", 2048, 7)}), serverChangeCounter);
        if (edit) edit(card);
        create("/cards/" + name, card);
    }

    // Puts the card into the reader, making the reader node when it does not exist yet.
    void placeCard(const std::string& reader, const std::string& card) {
        const std::string subject = "/readers/" + reader;
        const auto existing = companion.read(subject);
        if (existing && !existing->is_null()) {
            patch(subject, {{"card", "/cards/" + card}});
        } else {
            create(subject, CardNodes::reader(reader, "/cards/" + card));
        }
    }

    void takeOut(const std::string& reader) { patch("/readers/" + reader, {{"card", nullptr}}); }

    void setCounter(const std::string& card, std::int64_t serverChangeCounter) {
        patch("/cards/" + card, {{"serverChangeCounter", serverChangeCounter}});
    }

    testsupport::RepositoryServer server{{"logging.loggers.root.level = error"}};
    Companion companion;

private:
    void create(const std::string& subject, const nlohmann::json& data) {
        const auto created = companion.create(subject, data);
        ASSERT_TRUE(created && !created->is_null()) << subject;
    }
    void patch(const std::string& subject, const nlohmann::json& data) {
        const auto patched = companion.patch(subject, data);
        ASSERT_TRUE(patched && !patched->is_null()) << subject;
    }
};
