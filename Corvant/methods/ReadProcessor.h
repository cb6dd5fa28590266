#pragma once

#include "Corvant/methods/ICommandProcessor.h"

// The method "read": answers a node's subject, data and references. The root always reads.
class ReadProcessor : public ICommandProcessor {
public:
    using ICommandProcessor::ICommandProcessor;

    jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) override;
    jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                              const std::shared_ptr<jsonrpc::Request>& request, std::string& changedSubject,
                              std::string& changeType) override;
};
