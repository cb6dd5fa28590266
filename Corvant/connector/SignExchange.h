#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/connector/SessionMap.h"
#include "Corvant/tavrel/TavrelTypes.h"

class RedactedLogger;

// Has the service compute the signatures of one sign transaction: builds the request from the
// signature request nodes, opens the remote transaction with the holder's authorisation (or the
// session it opened earlier), polls it to its end, and keeps or closes the session.
class SignExchange {
public:
    static const std::string sessionExpiredText;

    SignExchange(const ConnectorContext& context, SessionMap& sessions);

    // True when the remote transaction was done. `references` are the transaction's checked
    // request paths, in entry order. Raises InvalidProtocolData, before anything is sent, for a
    // request node, card or transaction that does not hold what the request needs; a stop of the
    // connector while polling leaves as the poller's exception.
    bool processSignTransaction(const nlohmann::json& card, const nlohmann::json& transaction,
                                const std::vector<std::string>& references, tavrel::SignsData& answer,
                                std::string& error);

private:
    tavrel::SignSpec specOf(const std::string& reference) const;
    // Deletes a transaction at the service; nothing that goes wrong stops the caller.
    void removeQuietly(Poco::Logger& logger, Poco::Net::HTTPClientSession& session,
                       const std::string& accountId, const std::string& transactionId) const;

    const ConnectorContext& context;
    SessionMap& sessions;
};
