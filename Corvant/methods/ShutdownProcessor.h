#pragma once

#include "Corvant/methods/ICommandProcessor.h"

// The method "shutdown": asks the server to stop (as a termination signal would) and answers ["OK"].
class ShutdownProcessor : public ICommandProcessor {
public:
    using ICommandProcessor::ICommandProcessor;

    jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) override;
    jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                              const std::shared_ptr<jsonrpc::Request>& request, std::string& changedSubject,
                              std::string& changeType) override;
};
