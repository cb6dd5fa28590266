#pragma once

#include <Poco/AutoPtr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Corvant/methods/CommandDispatcher.h"
#include "Corvant/store/LDB.h"
#include "testing/support/CapturingChannel.h"
#include "testing/support/changedFrame.h"

// The server's request path in this process: the dispatcher over an in-memory store, each change
// it announces recorded as the frame the publisher sends for it, and its log captured.
class ServerHarness {
public:
    static ServerHarness& get();

    ServerHarness();
    ~ServerHarness();

    // An empty store, no frames pending, an empty log.
    void reset();

    // The reply text the server sends for the request text.
    std::string send(const std::string& text);

    // Every frame published since the last call (or reset), in order.
    std::vector<std::string> frames();

    LDB& store();
    std::map<std::string, std::string> storeContents();
    void fillStore(const std::map<std::string, std::string>& nodes);
    testsupport::CapturingChannel& log();

private:
    void record(const std::string& subject, const std::string& typeOfChange);

    Poco::AutoPtr<testsupport::CapturingChannel> channel;
    std::shared_ptr<LDB> ldb;
    std::mutex mutex;
    std::vector<std::string> published;
    std::unique_ptr<CommandDispatcher> dispatcher;
};

using testsupport::changedFrame;

// A request text with id 1 unless told otherwise; params is a JSON text.
std::string call(const std::string& method, const std::string& params, int id = 1);

// The reply texts {"id":id,"jsonrpc":"2.0","result":result} and {"error":error,"id":id,"jsonrpc":"2.0"}.
std::string result(const std::string& result, int id = 1);
std::string failure(const std::string& error, int id = 1);
