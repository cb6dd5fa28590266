/*
 * Requests the stop and answers; the transacted overload forwards to the plain one, so the request
 * goes out at once and does not wait for the transaction.
 */
#include "Corvant/methods/ShutdownProcessor.h"

#include <Poco/Util/ServerApplication.h>

jsonrpc::Response ShutdownProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    Message("     ShutdownProcessor::Process called.");
    traceEntity("<-- ", *request);
    // Signals the process and returns, so the reply below is still built.
    Poco::Util::ServerApplication::terminate();
    return jsonrpc::Response(request->id(), jsonrpc::Json::array({"OK"}));
}

jsonrpc::Response ShutdownProcessor::process(const std::shared_ptr<LDB::Transaction>&,
                                             const std::shared_ptr<jsonrpc::Request>& request, std::string&,
                                             std::string&) {
    return process(request);
}
