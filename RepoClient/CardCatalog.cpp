/*
 * Turns the repository's node tree into card records through one injected read function. Names
 * come from the "references" of a top-level node, then each name is read as a node of its own, and
 * a card also needs its provider's node. No results are kept between calls, so a walk sees the
 * nodes as they are when it reads them.
 */
#include "RepoClient/CardCatalog.h"

#include <algorithm>
#include <utility>

using nlohmann::json;

CardCatalog::CardCatalog(ReadNode read) : _read(std::move(read)) {}

// The node's name serves twice, as the path and as the key inside "references": for "cards" the
// result looks like {"references": {"cards": ["a", "b"]}}. Callers catch what the conversion
// raises.
std::optional<std::vector<std::string>> CardCatalog::childNames(const std::string& node) {
    const auto result = _read("/" + node);
    if (!result || !result->is_object() || !result->contains("references")) return std::nullopt;
    const auto& references = (*result)["references"];
    if (!references.is_object() || !references.contains(node)) return std::nullopt;
    return references[node].get<std::vector<std::string>>();
}

std::vector<std::pair<std::string, std::string>> CardCatalog::cardsInReaders() {
    std::vector<std::pair<std::string, std::string>> pairs;
    try {
        const auto readers = childNames("readers");
        if (!readers) return pairs;
        for (const auto& name : *readers) {
            const auto result = _read("/readers/" + name);
            // A reader that cannot be read is passed over and the walk goes on, whereas a "card"
            // that is not text raises and ends it.
            if (!result || !result->is_object() || !result->contains("data")) continue;
            const auto& data = (*result)["data"];
            if (!data.is_object() || !data.contains("card")) continue;
            auto card = data["card"].get<std::string>();
            if (!card.empty()) pairs.emplace_back(name, std::move(card));
        }
    } catch (const json::exception&) {
        // A malformed list or card member ends the walk with what was gathered.
    }
    return pairs;
}

std::vector<CardData> CardCatalog::cards(bool onlyCardsInReaders) {
    std::vector<CardData> cards;
    std::vector<std::pair<std::string, std::string>> inReaders;
    if (onlyCardsInReaders) {
        inReaders = cardsInReaders();
        // With no card in a reader nothing could pass the filter below, so "/cards" is not read.
        if (inReaders.empty()) return cards;
    }
    try {
        const auto names = childNames("cards");
        if (!names) return cards;
        for (const auto& name : *names) {
            const std::string path = "/cards/" + name;
            // Readers name their card by full path, so the path is compared and not the bare name.
            const bool sitsInReader = std::any_of(inReaders.begin(), inReaders.end(),
                                                  [&path](const auto& pair) { return pair.second == path; });
            if (onlyCardsInReaders && !sitsInReader) continue;
            if (auto record = card(path)) cards.push_back(std::move(*record));
        }
    } catch (const json::exception&) {
        // A malformed card list ends the walk with what was gathered.
    }
    return cards;
}

std::optional<CardData> CardCatalog::card(const std::string& path) {
    try {
        const auto result = _read(path);
        if (!result) return std::nullopt;
        CardData record;
        record.path = path;
        if (!record.assign(*result)) return std::nullopt;
        // The provider's path is known only after assign has filled the record. A failed read here
        // drops the card.
        const auto provider = _read(record.provider);
        if (!provider) return std::nullopt;
        // The result is ignored on purpose of the flow: a card whose provider lists no usable
        // certificates is still returned, with an empty list.
        record.assignCACert(*provider);
        return record;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}
