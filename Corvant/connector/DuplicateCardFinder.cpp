/*
 * Searches the stored cards one by one for an account id and returns the path of the first match,
 * or nothing.
 */
#include "Corvant/connector/DuplicateCardFinder.h"

#include <Poco/Format.h>

DuplicateCardFinder::DuplicateCardFinder(const ConnectorContext& context) : context(context) {}

std::optional<std::string> DuplicateCardFinder::find(const nlohmann::json& accountId) const {
    const auto cards = context.store->listSubkeys("/cards", 1);
    for (const std::string& path : *cards) {
        try {
            // Declared anew for each card: if Read leaves it empty, parse() throws and the search
            // moves on, instead of testing the previous card's text again.
            std::string text;
            context.store->Read(path, text);
            const nlohmann::json card = nlohmann::json::parse(text);
            // A card that is out of step does not claim its account, so the account can be stored
            // in another card.
            if (card.value("syncStatus", nlohmann::json()) == "out_of_sync") continue;
            const nlohmann::json account = card.value("accountData", nlohmann::json::object());
            if (account.is_object() && account.value("accountId", nlohmann::json()) == accountId) return path;
        } catch (const std::exception& e) {
            // One unreadable card must not hide the cards after it.
            context.logger.error(Poco::format(
                "[%s] TavrelSubsystem::Connector::processTransaction exception, check card duplication: %s",
                context.name, std::string(e.what())));
        }
    }
    return std::nullopt;
}
