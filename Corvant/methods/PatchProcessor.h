#pragma once

#include "Corvant/methods/ICommandProcessor.h"

// The method "patch": merges a JSON merge patch into an existing node and answers the merged value.
class PatchProcessor : public ICommandProcessor {
public:
    using ICommandProcessor::ICommandProcessor;

    jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) override;
    jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                              const std::shared_ptr<jsonrpc::Request>& request, std::string& changedSubject,
                              std::string& changeType) override;
};
