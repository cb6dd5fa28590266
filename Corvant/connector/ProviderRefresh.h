#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Corvant/connector/ConnectorContext.h"

// Rebuilds the provider node from the service: its information, its CA certificates (fetched only
// when their revision moved on or none are stored) and whether the service could be reached.
class ProviderRefresh {
public:
    explicit ProviderRefresh(const ConnectorContext& context);

    // Never raises for the service's sake: every failure ends up in the node as "sync_error".
    void refreshQuilloraInfo();

private:
    struct Outcome {
        nlohmann::json node;
        bool failed = false;
        std::string failure;
    };

    // Asks the service; `stored` is the node as stored, null when it is unreadable.
    void askService(Outcome& outcome, const nlohmann::json& stored, std::uint64_t storedRevision);
    // Sends one request; a failed one is logged and recorded in `outcome`, and gives false.
    template <typename RequestType, typename ResponseType>
    bool ask(Poco::Net::HTTPClientSession& session, RequestType& request, ResponseType& response,
             Outcome& outcome) const;
    void fail(Outcome& outcome, const std::string& description) const;
    void store(Outcome& outcome) const;
    std::string addressText() const;

    const ConnectorContext& context;
};
