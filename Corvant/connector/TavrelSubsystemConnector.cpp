/*
 * Turns change notifications into work for the subsystem's handlers. Only the subject and the kind
 * of change are taken from a notification; the rules are tried on them in a fixed order until one
 * reports it done, and what is left is examined as a possible transaction. Nodes are read from the
 * store at that moment, so a rule acts on the present content, which may be newer than the change
 * announced. Account checks and transactions go ahead only if the card names this connector's
 * provider.
 */
#include "Corvant/connector/TavrelSubsystemConnector.h"

#include <Poco/Format.h>
#include <Poco/Path.h>

#include <boost/algorithm/string/predicate.hpp>

#include "Corvant/connector/ConnectorHandlers.h"
#include "Corvant/store/LDB.h"

namespace {

using json = nlohmann::json;

// The comparison respects JSON types: the string "true" does not equal the boolean true. A
// discarded parse result is no object and so gives false, which lets callers skip a separate
// check.
bool holds(const json& node, const char* key, const json& value) {
    return node.is_object() && node.contains(key) && node.at(key) == value;
}

// A node's text for the log, with its one-time token blanked out.
std::string forLog(json node) {
    // The node is taken by value, so the token is blanked only in this copy and the caller's node
    // keeps it.
    if (node.is_object() && node.contains("authorization")) node["authorization"] = "***";
    return node.dump();
}

}  // namespace

const std::string TavrelSubsystem::Connector::op_data_transactions = "data_transactions";
const std::string TavrelSubsystem::Connector::op_sign_transactions = "sign_transactions";
const std::string TavrelSubsystem::Connector::op_card_sync = "card_sync";
SessionMap TavrelSubsystem::Connector::_sttMap;

TavrelSubsystem::Connector::Connector(TavrelSubsystem* owner)
    : processNotification(this, &Connector::processNotificationImpl), owner(owner) {}

std::string TavrelSubsystem::Connector::name() const { return owner->name(); }

void TavrelSubsystem::Connector::processTransaction(const std::string& subject, const std::string& operation,
                                                    const json& card, const json& transaction) {
    owner->handlers().processTransaction(*owner, subject, operation, card, transaction);
}

void TavrelSubsystem::Connector::processNotificationImpl(const std::string& text) {
    Poco::Logger& logger = owner->logger();
    try {
        logger.trace(Poco::format("[%s] processing event: %s", name(), text));
        const json notification = json::parse(text);
        const json& params = notification.at("params");
        const std::string subject = params.at("subject").get<std::string>();
        const std::string kind = params.at("typeOfChange").get<std::string>();
        logger.debug(Poco::format("[%s] [%s:%s]", name(), kind, subject));

        // The order matters, since evaluation stops at the first true. False means "not mine" or
        // "nothing to do here", and the subject then goes on to the later rules.
        if (providerRule(subject, kind) || readerRule(subject, kind) || cardRule(subject, kind) ||
            removalRule(kind))
            return;
        transactionRule(subject);
    } catch (const json::exception& e) {
        logger.critical(
            Poco::format("[%s] TavrelSubsystem::Connector::processNotificationImpl json exception: %s",
                         name(), std::string(e.what())));
    } catch (const std::exception& e) {
        logger.critical(
            Poco::format("[%s] TavrelSubsystem::Connector::processNotificationImpl std::exception: %s",
                         name(), std::string(e.what())));
    }
}

bool TavrelSubsystem::Connector::providerRule(const std::string& subject, const std::string& kind) {
    const std::string provider = owner->getRepoPath();
    if (!boost::algorithm::starts_with(subject, provider) || kind != "update") return false;
    Poco::Logger& logger = owner->logger();
    try {
        logger.debug(Poco::format("[%s] refresh QuilloraInfo : got update on %s", name(), provider));
        std::string value;
        // The provider node itself is read, whichever subject under that prefix was announced.
        // Text that is not JSON counts as the flag not being set.
        if (owner->getLDB()->Read(provider, value).ok() &&
            holds(json::parse(value, nullptr, false), "syncStatusCheckRequired", true)) {
            logger.information(
                Poco::format("[%s] refresh QuilloraInfo (syncStatusCheckRequired == true)", name()));
            owner->refreshQuilloraInfo();
        }
    } catch (const std::exception& e) {
        logger.error(Poco::format("[%s] refresh QuilloraInfo exception: %s", name(), std::string(e.what())));
    }
    // A provider update is finished here even when no refresh was asked for or the refresh failed,
    // so no later rule sees it.
    return true;
}

bool TavrelSubsystem::Connector::readerRule(const std::string& subject, const std::string& kind) {
    if (!boost::algorithm::starts_with(subject, "/readers") || kind != "update") return false;
    const auto store = owner->getLDB();
    std::string value;
    store->Read(subject, value);
    // This parse throws on malformed text, unlike those of the other rules, and the notification
    // then ends with the critical line in processNotificationImpl.
    const json reader = json::parse(value);
    if (!reader.is_object() || !reader.contains("card")) return false;
    const std::string cardPath = reader.at("card").get<std::string>();
    std::string card;
    // An empty path means that the reader names no card, so there is nothing to mark.
    if (cardPath.empty() || !store->Read(cardPath, card).ok()) return false;
    owner->handlers().markCardForCheck(*owner, cardPath, card);
    return true;
}

bool TavrelSubsystem::Connector::cardRule(const std::string& subject, const std::string& kind) {
    if (!boost::algorithm::starts_with(subject, "/cards") || kind != "update") return false;
    std::string value;
    if (!owner->getLDB()->Read(subject, value).ok()) return false;
    const json card = json::parse(value, nullptr, false);
    if (!holds(card, "provider", owner->getRepoPath()) || !holds(card, "syncStatusCheckRequired", true))
        return false;
    owner->handlers().checkAccount(*owner, subject, card);
    return true;
}

bool TavrelSubsystem::Connector::removalRule(const std::string& kind) {
    // The rules before this one accept only "update", so removals get this far. Stopping them here
    // spares transactionRule a read of a node that has been removed, which it would log as a
    // critical error.
    if (kind != "removal") return false;
    owner->logger().trace(Poco::format("[%s] ignoring notification type: %s", name(), kind));
    return true;
}

void TavrelSubsystem::Connector::transactionRule(const std::string& subject) {
    Poco::Logger& logger = owner->logger();
    const auto store = owner->getLDB();
    std::string value;
    if (!store->Read(subject, value).ok()) {
        logger.critical(Poco::format("[%s] database read error %s", name(), subject));
        return;
    }
    const json node = json::parse(value, nullptr, false);
    const bool parsed = !node.is_discarded();
    if (parsed) logger.trace(Poco::format("[%s] action resp %s", name(), forLog(node)));

    Poco::Path path;
    if (subject.empty() || !path.tryParse(subject, Poco::Path::PATH_UNIX)) {
        logger.critical(Poco::format("[%s] not parsable %s", name(), subject));
        return;
    }
    // The depth counts directories without the last name: "/sign_transactions/t1" has depth 1 and
    // its operation is path[0], "sign_transactions", while "/t1" has depth 0 and no parent to name
    // an operation.
    if (path.depth() == 0) return;
    const std::string operation = path[path.depth() - 1];
    if (!parsed || (operation != op_data_transactions && operation != op_sign_transactions)) return;

    if (!node.is_object() || !node.contains("card")) {
        logger.critical(Poco::format("[%s] no such card %s", name(), forLog(node)));
        return;
    }
    // Later changes of a transaction's state are announced as updates too and come back through
    // here. Acting only on "new" keeps a transaction already taken up from being processed again.
    if (!holds(node, "state", "new")) {
        logger.trace(Poco::format("[%s] ignoring event %s", name(), subject));
        return;
    }
    const std::string cardPath = node.at("card").get<std::string>();
    std::string cardText;
    if (!store->Read(cardPath, cardText).ok()) {
        logger.critical(Poco::format("[%s] database read error %s", name(), cardPath));
        return;
    }
    const json card = json::parse(cardText, nullptr, false);
    // A card of another provider is left without a log line, as this is the normal case when
    // several providers share the store.
    if (!holds(card, "provider", owner->getRepoPath())) return;
    processTransaction(subject, operation, card, node);
    // The check follows on the same thread once the transaction has been handled; an exception
    // from processTransaction skips it.
    if (operation == op_data_transactions) owner->handlers().checkAfterTransaction(*owner, cardPath);
}
