#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Corvant/connector/ConnectorHandlers.h"

namespace subsystemtest {

// Connector handlers that only note each call, as "<handler> <path>", from whatever thread.
class RecordingHandlers : public ConnectorHandlers {
public:
    std::vector<std::string> calls() const;
    std::size_t count(const std::string& handler) const;
    void clear();

    // Run inside the matching handler before it returns; set before the connector starts.
    std::function<void()> duringRefresh;
    std::function<void()> duringTransaction;

    void refreshQuilloraInfo(TavrelSubsystem& connector) override;
    void markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                          const std::string& cardText) override;
    void checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json& card) override;
    void processTransaction(TavrelSubsystem& connector, const std::string& subject,
                            const std::string& operation, const json& card, const json& transaction) override;
    void checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) override;

private:
    void record(const std::string& call);

    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

}  // namespace subsystemtest
