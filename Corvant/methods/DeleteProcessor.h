#pragma once

#include "Corvant/methods/ICommandProcessor.h"

// The method "delete": removes one node (the nodes below it stay) and answers its old value.
class DeleteProcessor : public ICommandProcessor {
public:
    using ICommandProcessor::ICommandProcessor;

    jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) override;
    jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                              const std::shared_ptr<jsonrpc::Request>& request, std::string& changedSubject,
                              std::string& changeType) override;
};
