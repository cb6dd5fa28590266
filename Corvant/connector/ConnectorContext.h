#pragma once

#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>

#include <functional>
#include <memory>
#include <string>

#include "Corvant/connector/PollSettings.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublishFunction.h"
#include "Corvant/store/LDB.h"

// What the remote-service work of one connector takes from its subsystem, gathered by the
// connector for each piece of work.
struct ConnectorContext {
    Poco::Logger& logger;
    std::string name;      // fills the "[%s]" that opens every log line
    std::string repoName;  // the provider's name in the node tree
    Poco::URI uri;         // the service address
    std::shared_ptr<LDB> store;
    PublishFunction publish;
    // A new session to the service, through the system proxy; the caller sets its time-out.
    std::function<std::shared_ptr<Poco::Net::HTTPClientSession>()> newSession;
    PollSettings polling;

    std::string repoPath() const { return "/providers/" + repoName; }
    // Writes and announces nodes as this connector, into its store.
    NodeWriter nodeWriter() const { return NodeWriter(*store, publish, name, logger); }
};
