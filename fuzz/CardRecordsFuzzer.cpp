// Arbitrary bytes as the read results a client gets for reader, card and provider nodes. The input
// is a JSON object from subject to read result ("/readers", "/readers/r", "/cards", "/cards/c",
// a provider path, ...); a subject it lacks is a failed read. It is read as a reply is, within the
// reply's bound on nesting. The walks and the records raise nothing.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Protocol/jsonrpc/Parser.h"
#include "Protocol/jsonrpc/ProtocolError.h"
#include "RepoClient/CardCatalog.h"
#include "RepoClient/CardData.h"

namespace {

using nlohmann::json;

// The input read as one record directly, whatever its shape.
void readRecords(const json& result) {
    CardData card;
    card.assign(result);
    card.assignCACert(result);
    try {
        result.get<std::vector<CardKey>>();
    } catch (const json::exception&) {
    }
    try {
        result.get<std::vector<CACert>>();
    } catch (const json::exception&) {
    }
}

void walk(const json& nodes) {
    CardCatalog catalog([&nodes](const std::string& subject) -> std::optional<json> {
        const auto found = nodes.find(subject);
        if (found == nodes.end()) return std::nullopt;
        return *found;
    });
    catalog.cardsInReaders();
    catalog.cards(true);
    catalog.cards(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json nodes;
    try {
        nodes = jsonrpc::parseJson(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const jsonrpc::ProtocolError&) {
        return 0;
    }
    readRecords(nodes);
    if (nodes.is_object()) walk(nodes);
    return 0;
}
