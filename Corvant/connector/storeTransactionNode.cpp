/*
 * Performs a read, change and write of one transaction node under the store's write lock, so
 * callers pass a change instead of a finished node.
 */
#include "Corvant/connector/storeTransactionNode.h"

#include <Poco/Format.h>

#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"

std::optional<nlohmann::json> storeTransactionNode(const ConnectorContext& context,
                                                   const std::string& subject, const nlohmann::json& fallback,
                                                   const std::function<void(nlohmann::json&)>& change) {
    // Held until the function returns: a writer that takes the same lock cannot slip in after the
    // read and have its fields overwritten.
    const LDB::WriteGuard guard = context.store->lockWrites();
    std::string text;
    // Only a missing node ends the work; after another read error the fallback is used if the text
    // is no JSON object.
    if (context.store->Read(subject, text).IsNotFound()) {
        context.logger.information(Poco::format(
            "[%s] transaction %s was removed meanwhile: not stored again", context.name, subject));
        return std::nullopt;
    }
    nlohmann::json node = nlohmann::json::parse(text, nullptr, false);
    if (!node.is_object()) node = fallback.is_object() ? fallback : nlohmann::json::object();
    change(node);
    context.nodeWriter().writeAndPublish(subject, node.dump(), PublisherSubsystem::PUB_UPDATE);
    return node;
}
