#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RepoClient/CardData.h"

// Walks the repository's readers and cards and turns them into card records. Failed reads and
// malformed nodes shorten the lists; nothing is raised.
class CardCatalog {
public:
    // The read result of the node at the subject, or nothing when the request failed.
    using ReadNode = std::function<std::optional<nlohmann::json>(const std::string& subject)>;

    explicit CardCatalog(ReadNode read);

    // (reader name, card node path) for every reader that holds a card, in the readers' order.
    std::vector<std::pair<std::string, std::string>> cardsInReaders();

    // Every card in the order of "/cards", or only those sitting in a reader.
    std::vector<CardData> cards(bool onlyCardsInReaders);

private:
    // The names that a top-level node lists below it; raises on a malformed list.
    std::optional<std::vector<std::string>> childNames(const std::string& node);
    std::optional<CardData> card(const std::string& path);

    ReadNode _read;
};
