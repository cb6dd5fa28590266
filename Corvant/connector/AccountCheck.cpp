/*
 * Asks the service for an account's status and records the outcome on the stored card: its sync
 * status, its error and the flags on its keys. The request runs first, before this code takes the
 * store's write lock, and works from a card read earlier. `changeCard` then takes the lock, reads
 * the card again and hands it to a callback that edits it and may write it several times.
 * Subscribers are told once, after the lock is released. A failed request takes the same path, but
 * stores an error instead.
 */
#include "Corvant/connector/AccountCheck.h"

#include <Poco/Format.h>

#include <algorithm>
#include <optional>

#include "Corvant/connector/exceptionText.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/tavrel/SessionTimeouts.h"
#include "Corvant/tavrel/TavrelProcess.h"

namespace {

using nlohmann::json;

const char* const flag = "useCountBelowLimit";

// Key identifiers match whatever the case of their ASCII letters.
bool iequals(const std::string& a, const std::string& b) {
    // Sizes are compared first because this form of std::equal reads as many characters from `b`
    // as `a` has. The casts matter because std::tolower is undefined for negative values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A key's identifier; one that is not text matches nothing.
std::optional<std::string> keyIdOf(const json& key) {
    // The order counts: looking up a missing name in a const JSON object is undefined, so
    // `contains` must pass before the value is touched.
    if (!key.is_object() || !key.contains("keyId") || !key["keyId"].is_string()) return std::nullopt;
    return key["keyId"].get<std::string>();
}

bool matches(const json& key, const std::string& id) {
    const std::optional<std::string> keyId = keyIdOf(key);
    return keyId && iequals(*keyId, id);
}

bool matchesAny(const json& key, const std::vector<std::string>& ids) {
    return std::any_of(ids.begin(), ids.end(), [&key](const std::string& id) { return matches(key, id); });
}

bool countersAgree(const json& card, const tavrel::AccountStatus& status) {
    // A card without the counter is compared as null instead of raising.
    return card.value("changeCounter", json()) == json(status.changeCounter);
}

}  // namespace

AccountCheck::AccountCheck(const ConnectorContext& context) : context(context) {}

// Marks a card as needing a check and drops the result of any former one. A card whose provider is
// not this connector's repository path is left alone.
void AccountCheck::markCard(const std::string& cardPath) {
    // Held from the read to the write, so that a change made by another holder of the lock cannot
    // be overwritten with stale text.
    const LDB::WriteGuard guard = context.store->lockWrites();
    std::string text;
    context.store->Read(cardPath, text);
    // With exceptions turned off, text that is not JSON gives a discarded value, which the object
    // test below turns away.
    json card = json::parse(text, nullptr, false);
    if (!card.is_object() || card.value("provider", json()) != context.repoPath()) return;
    card["syncStatusCheckRequired"] = true;
    card.erase("syncError");
    card.erase("syncStatus");
    context.logger.debug(
        Poco::format("[%s] new card, setting syncStatusCheckRequired on card: [%s]", context.name, cardPath));
    context.nodeWriter().writeAndPublish(cardPath, card.dump(), PublisherSubsystem::PUB_UPDATE);
}

// The card passed in only supplies the account identifier for the request; the edits go to the
// copy that `changeCard` reads afresh.
void AccountCheck::checkAccount(const std::string& cardPath, const json& card) {
    tavrel::AccountStatus status;
    std::string error;
    if (!processAccountStatus(card, status, error)) {
        recordFailure(cardPath, error);
        return;
    }
    changeCard(cardPath, [&](json& stored, const Write& write) {
        // The flags come first because settleSyncStatus sets syncStatus from the counters alone,
        // replacing whatever flagListedKeys left there.
        flagListedKeys(stored, status, write);
        stored.erase("syncStatusCheckRequired");
        write();
        settleSyncStatus(stored, status, cardPath,
                         "[%s] TavrelSubsystem::Connector::processNotificationImpl getAccountState, card is "
                         "out_of_sync: %s");
        write();
    });
}

void AccountCheck::checkAfterTransaction(const std::string& cardPath) {
    std::string text;
    if (!context.store->Read(cardPath, text).ok()) {
        context.logger.critical(Poco::format("[%s] database read error %s", context.name, cardPath));
        return;
    }
    tavrel::AccountStatus status;
    std::string error;
    if (!processAccountStatus(json::parse(text), status, error)) {
        recordFailure(cardPath, error);
        return;
    }
    changeCard(cardPath, [&](json& stored, const Write& write) {
        // Unlike `checkAccount`, this only adds flags and leaves syncStatusCheckRequired as it
        // stands.
        setFlagsOfListedKeys(stored, status, write);
        settleSyncStatus(stored, status, cardPath,
                         "[%s] TavrelSubsystem::Connector::processNotificationImpl card is out_of_sync: %s");
        write();
    });
}

// Reached only after a status was received, so an error from an earlier attempt is dropped in both
// cases. The format must take two strings, the connector's name and then the card's path.
void AccountCheck::settleSyncStatus(json& card, const tavrel::AccountStatus& status,
                                    const std::string& cardPath, const std::string& outOfSyncFormat) const {
    if (!countersAgree(card, status)) {
        context.logger.information(Poco::format(outOfSyncFormat, context.name, cardPath));
        card["syncStatus"] = "out_of_sync";
    } else {
        card["syncStatus"] = "synchronized";
    }
    card.erase("syncError");
}

// Brings the flags in line with the list, writing after each change. With A listed, an unflagged A
// gains the flag, a flagged B loses it and an unflagged C is untouched. A missing or empty list
// returns early and leaves existing flags in place.
void AccountCheck::flagListedKeys(json& card, const tavrel::AccountStatus& status, const Write& write) {
    if (!status.useCountBelowLimit || status.useCountBelowLimit->empty() || !card.contains("keys") ||
        !card["keys"].is_array())
        return;
    const std::vector<std::string>& listed = *status.useCountBelowLimit;
    for (const std::string& id : listed) {
        for (json& key : card["keys"]) {
            if (matches(key, id) && !key.contains(flag)) {
                key[flag] = true;
                card["syncStatus"] = "out_of_sync";
                card.erase("syncError");
                write();
            } else if (key.is_object() && key.contains(flag) && !matchesAny(key, listed)) {
                // The whole list is consulted, not just the current identifier, or a key listed
                // further on would lose its flag. Only a member of the key is erased, so the loop
                // over the array stays valid.
                key.erase(flag);
                write();
            }
        }
    }
}

// A listed key is set and written even when it already has the flag; keys outside the list are not
// touched.
void AccountCheck::setFlagsOfListedKeys(json& card, const tavrel::AccountStatus& status, const Write& write) {
    if (!status.useCountBelowLimit || !card.contains("keys") || !card["keys"].is_array()) return;
    for (const std::string& id : *status.useCountBelowLimit) {
        for (json& key : card["keys"]) {
            if (!matches(key, id)) continue;
            key[flag] = true;
            card["syncStatus"] = "synchronized";
            card.erase("syncError");
            write();
        }
    }
}

void AccountCheck::recordFailure(const std::string& cardPath, const std::string& error) {
    changeCard(cardPath, [&](json& card, const Write& write) {
        card["syncStatus"] = "sync_error";
        // Each inner pair starts with a string, so the JSON library builds an object from this
        // list and not an array of arrays.
        card["syncError"] = {{"code", -1}, {"description", error}};
        card["syncStatusCheckRequired"] = false;
        write();
    });
    context.logger.critical(
        Poco::format("[%s] TavrelSubsystem::Connector::processNotificationImpl getAccountState error: %s",
                     context.name, error));
}

// Runs `change` on the current card under the write lock. The callback decides when to write; if
// it never does, nothing is published.
void AccountCheck::changeCard(const std::string& cardPath, const Change& change) {
    const NodeWriter writer = context.nodeWriter();
    bool stored = false;
    {
        const LDB::WriteGuard guard = context.store->lockWrites();
        // Read afresh after the service answered: changes made meanwhile stay, and a card deleted
        // meanwhile is not brought back.
        std::string text;
        json card = context.store->Read(cardPath, text).ok() ? json::parse(text, nullptr, false) : json();
        if (!card.is_object()) {
            context.logger.critical(Poco::format("[%s] database read error %s", context.name, cardPath));
            return;
        }
        // Every write replaces `stored`, so the result of the last one decides whether the update
        // is announced.
        change(card, [&] { stored = writer.write(cardPath, card.dump()); });
    }
    // Stands outside the inner block so that the lock is released before publishing. However many
    // writes were made, there is one publication.
    if (stored) writer.publish(cardPath, PublisherSubsystem::PUB_UPDATE);
}

bool AccountCheck::processAccountStatus(const json& card, tavrel::AccountStatus& status, std::string& error) {
    try {
        context.logger.debug(Poco::format("[%s] processAccountStatus", context.name));
        const auto session = context.newSession();
        session->setTimeout(SessionTimeouts::exchange());
        // A missing or wrongly typed account identifier raises here and ends in the catch below as
        // a failed check.
        tavrel::GetAccountStatus request(card.at("accountData").at("accountId").get<std::string>());
        if (!tavrelAccountStatus(*session, request, status, error)) return false;
        // "proccessAccountStatus" is misspelt on purpose: the log line keeps its established text.
        context.logger.debug(
            Poco::format("[%s] proccessAccountStatus returns: %s", context.name, json(status).dump()));
        return true;
    } catch (const std::exception& e) {
        context.logger.error(
            Poco::format("[%s] processAccountStatus, exception: %s", context.name, exceptionText(e)));
        return false;
    }
}

bool AccountCheck::tavrelAccountStatus(Poco::Net::HTTPClientSession& session,
                                       tavrel::GetAccountStatus& request, tavrel::AccountStatus& status,
                                       std::string& error) {
    const tavrel::ErrorPair result =
        tavrel::tavrelProcess(session, context.logger, context.name, request, status);
    const tavrel::tavrel_error code = tavrel::getErrCode(result);
    if (code == tavrel::tavrel_ok) return true;
    const std::string text = tavrel::getErrDescription(result);
    context.logger.error(Poco::format("[tavrelAccountStatus]  %s", text));
    // This text becomes the description in the card's syncError. An unknown account gets a fixed
    // wording, while the service's own text goes to the log.
    error = code == tavrel::tavrel_not_found ? "not found" : text;
    return false;
}
