/*
 * Drives one sign transaction from its node to its stored result. The node is first marked as
 * processing, then SignExchange obtains the answer, and writeSignatures or writeFailure puts the
 * outcome into the working copy and the nodes it concerns. The transaction node gets its final
 * state last, after those writes. Subject, working copy, references and the answered set are
 * members replaced at each start, so one object handles one transaction at a time.
 */
#include "Corvant/connector/SignTransactionProcessor.h"

#include <Poco/Format.h>

#include "Corvant/connector/InvalidProtocolData.h"
#include "Corvant/connector/SignExchange.h"
#include "Corvant/connector/SignReferences.h"
#include "Corvant/connector/exceptionText.h"
#include "Corvant/connector/storeTransactionNode.h"
#include "Corvant/connector/transactionError.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"

namespace {

using nlohmann::json;

// An absent value is stored as an explicit null, so the member is present either way.
json orNull(const std::optional<std::string>& value) { return value ? json(*value) : json(); }
json orNull(const std::optional<std::uint64_t>& value) { return value ? json(*value) : json(); }

// The stored node at `path` as an object; InvalidProtocolData when it is gone or is no object.
json storedObject(const LDB& store, const std::string& path) {
    std::string text;
    if (!store.Read(path, text).ok()) throw InvalidProtocolData();
    json node = json::parse(text, nullptr, false);
    if (!node.is_object()) throw InvalidProtocolData();
    return node;
}

}  // namespace

SignTransactionProcessor::SignTransactionProcessor(const ConnectorContext& context, SessionMap& sessions,
                                                   bool propagateErrors)
    : context(context), sessions(sessions), propagateErrors(propagateErrors) {}

void SignTransactionProcessor::processTransaction(const std::string& subject, const json& card,
                                                  const json& transaction) {
    this->subject = subject;
    this->transaction = transaction;
    const SignReferences checked(transaction);
    references = checked.paths();
    answered.clear();
    storeTransaction([](json& node) { node["state"] = "processing"; });
    try {
        // Thrown inside the try block so that an incomplete transaction ends like any other
        // failure, with the error also going to the requests that did pass when propagateErrors is
        // set.
        if (!checked.complete()) throw InvalidProtocolData();
        tavrel::SignsData answer;
        std::string error;
        if (SignExchange(context, sessions)
                .processSignTransaction(card, this->transaction, references, answer, error))
            writeSignatures(answer);
        else
            writeFailure(answer, error);
    } catch (const std::exception& e) {
        // The signer waits for this transaction: it must end, whatever went wrong.
        const std::string text = exceptionText(e);
        context.logger.error(Poco::format("[%s] processSignTransaction %s: %s", context.name, subject, text));
        fail(transactionError(1, text));
    }
    const json& outcome = this->transaction;
    storeTransaction([&outcome](json& node) {
        node["state"] = outcome["state"];
        if (outcome.contains("error")) node["error"] = outcome["error"];
        if (outcome.contains("signatures")) node["signatures"] = outcome["signatures"];
        // The authorisation has been spent or refused; it must not outlive the transaction.
        node.erase("authorization");
    });
}

void SignTransactionProcessor::writeSignatures(const tavrel::SignsData& answer) {
    json& entries = transaction["signatures"];
    // Pairs entry i with the answer's signature i, whose id is i + 1; anything else cannot be paired.
    const std::size_t count = entries.size();
    // Everything is checked before the first write, so a mismatched answer leaves no request half
    // served. With two entries the first two ids must be "1" and "2"; further signatures are
    // ignored.
    if (!answer.signatures || answer.signatures->size() < count) throw InvalidProtocolData();
    for (std::size_t i = 0; i < count; ++i)
        if ((*answer.signatures)[i].id != std::to_string(i + 1)) throw InvalidProtocolData();

    // The transaction counts as done even when single signatures carry errors; those sit in their
    // own entries. If a write below throws, fail replaces this state with "error".
    transaction["state"] = "done";
    for (std::size_t i = 0; i < count; ++i)
        writeSignature(entries[i], references[i], (*answer.signatures)[i]);
}

void SignTransactionProcessor::writeSignature(json& entry, const std::string& reference,
                                              const tavrel::SignResp& signature) {
    if (signature.errorCode) {
        entry["error"] = {{"code", *signature.errorCode},
                          {"description", signature.errorDescription.value_or("")}};
        if (propagateErrors) failRequest(reference, entry["error"]);
        // Marks the request as settled, so that a later fail does not overwrite the service's
        // reason with a general one.
        answered.insert(reference);
        return;
    }
    entry["result"] = {{"keyUsageCounter", orNull(signature.useCounter)}, {"value", orNull(signature.value)}};
    const json keyId = storeValue(reference, signature.value);
    // Marked before the counter is stored: if that step throws, fail must not put an error on a
    // request that already has its value.
    answered.insert(reference);
    // Without a count the card keeps its own: a null one would hide the card from the token module.
    if (signature.useCounter) storeUseCounter(keyId, *signature.useCounter);
}

// The service's own code and description win. A timeout without either gives the number of
// TimedOut and the text "TIMEOUT".
void SignTransactionProcessor::writeFailure(const tavrel::SignsData& answer, const std::string& error) {
    const std::int32_t code = answer.errorCode ? static_cast<std::int32_t>(*answer.errorCode)
                                               : static_cast<std::int32_t>(answer.state);
    fail(transactionError(code, answer.errorDescription.value_or(error)));
}

void SignTransactionProcessor::fail(const json& error) {
    transaction["state"] = "error";
    transaction["error"] = error;
    if (!propagateErrors) return;
    // A signer must never see "error" beside a valid signature, nor lose the service's own reason.
    for (const std::string& reference : references)
        if (answered.count(reference) == 0) failRequest(reference, error);
}

// The node is read afresh under the write lock, so changes made to it since the exchange began are
// kept.
void SignTransactionProcessor::failRequest(const std::string& reference, const json& error) const {
    const LDB::WriteGuard guard = context.store->lockWrites();
    std::string text;
    json request = context.store->Read(reference, text).ok() ? json::parse(text, nullptr, false) : json();
    // A request its signer has already removed is not brought back.
    if (!request.is_object()) return;
    request["state"] = "error";
    request["error"] = error;
    context.nodeWriter().writeAndPublish(reference, request.dump(), PublisherSubsystem::PUB_UPDATE);
}

// Returns the request's keyId, which storeUseCounter needs to find the key on the card.
json SignTransactionProcessor::storeValue(const std::string& reference,
                                          const std::optional<std::string>& value) const {
    const LDB::WriteGuard guard = context.store->lockWrites();
    json request = storedObject(*context.store, reference);
    request["value"] = orNull(value);
    // Unannounced: the signer waits for the state its companion sets, not for the value.
    context.nodeWriter().write(reference, request.dump());
    return request.value("keyId", json());
}

// Relies on "card" being a string, which SignReferences has checked before signatures are written.
// Only the first key with this keyId is updated, and without a match nothing is written or
// published.
void SignTransactionProcessor::storeUseCounter(const json& keyId, std::uint64_t useCounter) const {
    const std::string cardPath = transaction["card"].get<std::string>();
    const LDB::WriteGuard guard = context.store->lockWrites();
    json card = storedObject(*context.store, cardPath);
    // A missing "keys" becomes null in this local copy only and leaves through the array check.
    json& keys = card["keys"];
    if (!keys.is_array()) return;
    for (json& key : keys) {
        if (key.is_object() && key.contains("keyId") && key["keyId"] == keyId) {
            key["useCounter"] = useCounter;
            context.nodeWriter().writeAndPublish(cardPath, card.dump(), PublisherSubsystem::PUB_UPDATE);
            return;
        }
    }
}

void SignTransactionProcessor::storeTransaction(const std::function<void(json&)>& change) {
    storeTransactionNode(context, subject, transaction, change);
}
