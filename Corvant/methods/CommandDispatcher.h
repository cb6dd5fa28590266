#pragma once

#include <Poco/ActiveMethod.h>
#include <Poco/ActiveRunnable.h>
#include <Poco/Logger.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvant/methods/FifoMutex.h"
#include "Corvant/methods/ICommandProcessor.h"
#include "Corvant/publisher/PublishFunction.h"
#include "Corvant/store/LDB.h"
#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/Response.h"

// Executes every parsed request, batch or stray message, one at a time and in arrival order, and
// turns it into the reply text. A batch that writes runs as one store transaction: all its writes
// are stored, and then announced, or none is.
//
// Each call runs on the thread that makes it: the caller waits for the reply anyway, and a hand-off
// to another thread and back would only add to every round trip.
class CommandDispatcher {
public:
    // Starts a call on the calling thread once the calls that came before it have ended.
    class InTurn {
    public:
        static void start(CommandDispatcher* dispatcher, Poco::ActiveRunnableBase::Ptr call);
    };
    using ProcessMethod =
        Poco::ActiveMethod<std::string, std::shared_ptr<jsonrpc::Entity>, CommandDispatcher, InTurn>;

    static const std::string _name;

    // Serves the store and announces its changes through publish; logs to logger.
    CommandDispatcher(std::shared_ptr<LDB> store, PublishFunction publish, Poco::Logger& logger);
    // Lets the call under way finish; callers must be gone.
    ~CommandDispatcher();
    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;

    // Serves the entity in its turn and returns its reply text: empty for a batch that needs no
    // reply. An entity that cannot be served ends as an error whose text is the reason. Any thread
    // may call it.
    ProcessMethod process;

    // How many calls are waiting for their turn right now.
    int waitingCalls() const;

    const std::string& name() const;
    Poco::Logger& logger() const;
    // The node store and the publish function the frame handed in; a write batch runs on them.
    std::shared_ptr<LDB> getLDB() const;
    const PublishFunction& getPublisher() const;

    // The reply of the method's processor. Raises jsonrpc::RequestError: "Method not found" for a
    // method no processor serves, "Internal error" when the processor raised.
    // "getRespone" is misspelt on purpose: the name is the system's own and stays as it is.
    jsonrpc::Response getRespone(const std::shared_ptr<jsonrpc::Request>& request);
    jsonrpc::Response getRespone(const std::shared_ptr<LDB::Transaction>& transaction,
                                 const std::shared_ptr<jsonrpc::Request>& request,
                                 std::string& changedSubject, std::string& changeType);

private:
    using Entries = std::vector<std::shared_ptr<jsonrpc::Entity>>;
    using Change = std::pair<std::string, std::string>;

    std::string processImpl(const std::shared_ptr<jsonrpc::Entity>& entity);

    std::string processBatch(const std::vector<std::shared_ptr<jsonrpc::Entity>>& elements);
    std::string processWriteBatch(const std::vector<std::shared_ptr<jsonrpc::Entity>>& elements);
    // Runs the elements in order into the reply's entries; changes, when given, collects what
    // each request reported.
    Entries runElements(const std::vector<std::shared_ptr<jsonrpc::Entity>>& elements,
                        const std::shared_ptr<LDB::Transaction>& transaction, std::vector<Change>* changes);
    // Every request gets the same error; other elements keep their own entry.
    static Entries failAll(const std::vector<std::shared_ptr<jsonrpc::Entity>>& elements,
                           const jsonrpc::Error& error);
    static std::string replyText(const Entries& entries);

    template <typename Call>
    jsonrpc::Response respond(const jsonrpc::Request& request, Call call);
    // Serves the method with a processor of this class.
    template <class Processor>
    void add(const std::string& method);

    mutable FifoMutex turns;
    const std::shared_ptr<LDB> store;
    const PublishFunction publish;
    Poco::Logger& log;
    std::map<std::string, std::unique_ptr<ICommandProcessor>> processors;
};
