/*
 * Scans the reader nodes and writes the card's path into the "card" member of the first free one,
 * publishing the changed node.
 */
#include "Corvant/connector/ReaderPlacement.h"

#include <nlohmann/json.hpp>

#include "Corvant/connector/InvalidProtocolData.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"

ReaderPlacement::ReaderPlacement(const ConnectorContext& context) : context(context) {}

std::optional<std::string> ReaderPlacement::place(const std::string& cardPath) const {
    // Held from the scan to the write, so that two placements cannot both find the same reader
    // free and overwrite each other's card.
    const LDB::WriteGuard guard = context.store->lockWrites();
    const auto readers = context.store->listSubkeys("/readers", 1);
    for (const std::string& path : *readers) {
        std::string text;
        context.store->Read(path, text);
        // Parsing without exceptions yields a discarded value for bad text, which the object check
        // below turns into InvalidProtocolData.
        nlohmann::json reader = nlohmann::json::parse(text, nullptr, false);
        if (!reader.is_object()) throw InvalidProtocolData();
        // Only a missing or empty "card" leaves the reader free; null counts as taken.
        if (reader.contains("card") && reader["card"] != "") continue;
        reader["card"] = cardPath;
        context.nodeWriter().writeAndPublish(path, reader.dump(), PublisherSubsystem::PUB_UPDATE);
        return path;
    }
    return std::nullopt;
}
