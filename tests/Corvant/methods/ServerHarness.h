#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvant/methods/CommandDispatcher.h"
#include "Corvant/store/LDB.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "testing/publishersubscription/PublisherSubscription.h"
#include "testing/support/changedFrame.h"
#include "testing/support/TestApplication.h"

/// The server's request path in this process: the store and the publisher as application
/// subsystems, the dispatcher, and a subscription to the publisher. Made once for the binary,
/// since the publisher pauses for a second at start-up.
class ServerHarness {
public:
    static ServerHarness& get();

    ServerHarness();
    ~ServerHarness();

    /// An empty store, no frames pending, an empty log.
    void reset();

    /// The reply text the server sends for the request text.
    std::string send(const std::string& text);

    /// Every frame published since the last call (or reset), in order.
    std::vector<std::string> frames();

    LDB& store();
    std::map<std::string, std::string> storeContents();
    void fillStore(const std::map<std::string, std::string>& nodes);
    testsupport::CapturingChannel& log();

private:
    testsupport::TestApplication app;
    PublisherSubsystem& publisher;
    std::unique_ptr<CommandDispatcher> dispatcher;
    std::unique_ptr<testsupport::PublisherSubscription> subscriber;
};

using testsupport::changedFrame;

/// A request text with id 1 unless told otherwise; params is a JSON text.
std::string call(const std::string& method, const std::string& params, int id = 1);

/// The reply texts {"id":id,"jsonrpc":"2.0","result":result} and {"error":error,"id":id,"jsonrpc":"2.0"}.
std::string result(const std::string& result, int id = 1);
std::string failure(const std::string& error, int id = 1);
