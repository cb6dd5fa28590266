/*
 * Answers from the request alone, without the store; the transacted overload forwards to the plain
 * one and leaves its out parameters untouched, so a ping reports no changed subject.
 */
#include "Corvant/methods/PingProcessor.h"

jsonrpc::Response PingProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    Message("     PingProcessor::Process called.");
    traceEntity("<-- ", *request);
    return jsonrpc::Response(request->id(), jsonrpc::Json::array({"pong"}));
}

jsonrpc::Response PingProcessor::process(const std::shared_ptr<LDB::Transaction>&,
                                         const std::shared_ptr<jsonrpc::Request>& request, std::string&,
                                         std::string&) {
    return process(request);
}
