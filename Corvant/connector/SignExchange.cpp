/*
 * Turns stored signature requests into one remote sign transaction and brings back its answer. The
 * request body is built and checked in full first; then creation, polling and removal run over one
 * HTTP session through RemoteTransactions, logging through a redacted logger. The shared
 * SessionMap decides whether the holder's authorisation or an earlier session id is sent, and the
 * outcome decides whether that entry is stored, kept or forgotten.
 */
#include "Corvant/connector/SignExchange.h"

#include <Poco/Format.h>

#include <boost/algorithm/string/predicate.hpp>

#include "Corvant/connector/InvalidProtocolData.h"
#include "Corvant/connector/RedactedLogger.h"
#include "Corvant/connector/RemoteTransactions.h"
#include "Corvant/tavrel/AuthSignTransaction.h"
#include "Corvant/tavrel/GetSignatures.h"
#include "Corvant/tavrel/SessionTimeouts.h"

namespace {

using nlohmann::json;

const std::string sessionPrefix = "STT";
const std::string sessionIdPrefix = "SID";
constexpr std::uint64_t sessionExpiredCode = 1;
constexpr std::uint64_t sessionExpiredReported = 9;

// The member as text; InvalidProtocolData when it is missing or of another type.
std::string textOf(const json& node, const char* key) {
    if (!node.is_object() || !node.contains(key) || !node[key].is_string()) throw InvalidProtocolData();
    return node[key].get<std::string>();
}

}  // namespace

// The literal is split because a hex escape takes in every hex digit after it: an "a" directly
// behind the last escape would become part of it.
const std::string SignExchange::sessionExpiredText =
    "Wa\xEF\xBF\xBDno\xEF\xBF\xBD\xEF\xBF\xBD OTT wygas\xEF\xBF\xBD"
    "a";

SignExchange::SignExchange(const ConnectorContext& context, SessionMap& sessions)
    : context(context), sessions(sessions) {}

bool SignExchange::processSignTransaction(const json& card, const json& transaction,
                                          const std::vector<std::string>& references,
                                          tavrel::SignsData& answer, std::string& error) {
    context.logger.debug(Poco::format("[%s] processSignTransaction", context.name));

    tavrel::SignRequestData body;
    // The specs keep the order of the references, on which the caller relies when it pairs
    // signatures with entries.
    for (const std::string& reference : references) body.signatures.push_back(specOf(reference));
    if (transaction.contains("description")) body.description = textOf(transaction, "description");
    const std::string authorization = textOf(transaction, "authorization");
    const std::string accountId =
        textOf(card.is_object() ? card.value("accountData", json()) : json(), "accountId");

    // The authorisation, the session id and the id of a transaction that opens a session are all
    // credentials: none of them may reach the log.
    RedactedLogger redacted(context.logger);
    Poco::Logger& logger = redacted.logger();
    redacted.hide(authorization);
    const bool sessionAuthorization = boost::algorithm::starts_with(authorization, sessionPrefix);
    const std::optional<std::string> session =
        sessionAuthorization ? sessions.find(context.repoPath(), authorization) : std::nullopt;
    // The id in the answer to the creating request is not known yet, so it can only be blanked by
    // its member name until created.id can be hidden by value.
    if (sessionAuthorization) redacted.hideIds();
    // The bare id is hidden, without "SID", because it also goes out alone when an expired session
    // is removed.
    if (session) redacted.hide(session->substr(sessionIdPrefix.size()));

    const auto httpSession = context.newSession();
    httpSession->setTimeout(SessionTimeouts::exchange());
    RemoteTransactions remote(logger, context.name, context.polling);
    tavrel::AuthSignTransaction create(accountId, session ? *session : authorization, json(body).dump());
    tavrel::SignTransaction created;
    if (!remote.tavrelCreateTransaction(*httpSession, create, created, error)) {
        answer.state = tavrel::TransactionState::Failed;
        // Dropping the entry makes the next transaction send the authorisation itself again
        // instead of a kept session id.
        if (sessionAuthorization) sessions.forget(context.repoPath(), authorization);
        return false;
    }
    // Under a session authorisation this transaction may come to carry the session.
    if (sessionAuthorization) redacted.hide(created.id);
    tavrel::GetSignatures poll(accountId, created.id);
    const bool done = remote.tavrelProcessTransaction(*httpSession, poll, answer, error);

    // What is deleted at the service depends on the authorisation. One that opens no session has
    // its transaction removed at once. Under a session, the transaction that opened it is kept and
    // later ones are deleted, since they only ran under it.
    if (!sessionAuthorization) {
        removeQuietly(logger, *httpSession, accountId, created.id);
    } else if (!session) {
        // This transaction now carries the session and stays open at the service.
        if (done) sessions.store(context.repoPath(), authorization, sessionIdPrefix + created.id);
    } else if (!done && answer.errorCode == sessionExpiredCode) {
        // The session has expired at the service. The entry is forgotten so that the next use
        // sends the authorisation again, errorCode 1 is passed on as 9 with sessionExpiredText,
        // and the transaction to delete is the one that opened the session, not the one just
        // created.
        sessions.forget(context.repoPath(), authorization);
        answer.errorCode = sessionExpiredReported;
        answer.errorDescription = sessionExpiredText;
        removeQuietly(logger, *httpSession, accountId, session->substr(sessionIdPrefix.size()));
    } else {
        removeQuietly(logger, *httpSession, accountId, created.id);
    }
    return done;
}

// Reads one request node into the form the service takes. A certificateId may be absent, but one
// that is not a string is refused like any other bad member.
tavrel::SignSpec SignExchange::specOf(const std::string& reference) const {
    std::string text;
    if (!context.store->Read(reference, text).ok()) throw InvalidProtocolData();
    const json request = json::parse(text, nullptr, false);
    if (!request.is_object() || !request.contains("algorithm") || !request["algorithm"].is_number_integer())
        throw InvalidProtocolData();
    tavrel::SignSpec entry;
    try {
        entry.algorithm = request["algorithm"].get<tavrel::CryptoMechanism>();
    } catch (const json::exception&) {
        throw InvalidProtocolData();
    }
    entry.keyID = textOf(request, "keyId");
    entry.inputData = textOf(request, "inputData");
    if (request.contains("certificateId")) entry.certificateID = textOf(request, "certificateId");
    return entry;
}

void SignExchange::removeQuietly(Poco::Logger& logger, Poco::Net::HTTPClientSession& session,
                                 const std::string& accountId, const std::string& transactionId) const {
    try {
        RemoteTransactions(logger, context.name, context.polling)
            .tavrelRemoveTransaction(session, accountId, tavrel::TransactionKind::Sign, transactionId);
    } catch (...) {
        // The transaction ends at the service on its own; its outcome is already known here.
    }
}
