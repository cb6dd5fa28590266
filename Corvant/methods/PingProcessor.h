#pragma once

#include "Corvant/methods/ICommandProcessor.h"

// The method "ping": answers ["pong"], so a client can tell the server is up.
class PingProcessor : public ICommandProcessor {
public:
    using ICommandProcessor::ICommandProcessor;

    jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) override;
    jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                              const std::shared_ptr<jsonrpc::Request>& request, std::string& changedSubject,
                              std::string& changeType) override;
};
