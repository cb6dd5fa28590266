#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/connector/SessionMap.h"
#include "Corvant/tavrel/TavrelTypes.h"

// Completes one sign transaction node: marks it "processing", has the service sign, writes each
// signature into its request node and the key's remaining uses into the card, and ends the
// transaction "done" or "error". No transaction is left "processing": whatever stops the work
// ends it "error".
class SignTransactionProcessor {
public:
    // `propagateErrors`: failures are also written into the request nodes, so that their waiting
    // signers learn of them.
    SignTransactionProcessor(const ConnectorContext& context, SessionMap& sessions, bool propagateErrors);

    // `card` and `transaction` are the nodes as the notification handler read them.
    void processTransaction(const std::string& subject, const nlohmann::json& card,
                            const nlohmann::json& transaction);

private:
    void writeSignatures(const tavrel::SignsData& answer);
    void writeSignature(nlohmann::json& entry, const std::string& reference,
                        const tavrel::SignResp& signature);
    void writeFailure(const tavrel::SignsData& answer, const std::string& error);
    // Ends the transaction "error" and, with propagation, tells every checked request that has had
    // no answer of its own.
    void fail(const nlohmann::json& error);
    void failRequest(const std::string& reference, const nlohmann::json& error) const;
    // The request's "keyId" after its "value" was written unannounced.
    nlohmann::json storeValue(const std::string& reference, const std::optional<std::string>& value) const;
    void storeUseCounter(const nlohmann::json& keyId, std::uint64_t useCounter) const;
    void storeTransaction(const std::function<void(nlohmann::json&)>& change);

    const ConnectorContext& context;
    SessionMap& sessions;
    const bool propagateErrors;
    std::string subject;
    nlohmann::json transaction;
    std::vector<std::string> references;
    // The requests that hold their signature value or their own refusal.
    std::set<std::string> answered;
};
