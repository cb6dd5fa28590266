#pragma once

#include <Poco/ActiveDispatcher.h>
#include <Poco/ActiveMethod.h>
#include <Poco/Logger.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Corvant/methods/ICommandProcessor.h"
#include "Corvant/publisher/PublishFunction.h"
#include "Corvant/store/LDB.h"
#include "Protocol/jsonrpc/Entity.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/Response.h"

// Executes every parsed request, batch or stray message on one thread of its own, in arrival order,
// and turns it into the reply text. A batch that writes runs as one store transaction: all its
// writes are stored, and then announced, or none is.
class CommandDispatcher : public Poco::ActiveDispatcher {
public:
    using ProcessMethod = Poco::ActiveMethod<std::string, std::shared_ptr<jsonrpc::Entity>, CommandDispatcher,
                                             Poco::ActiveStarter<Poco::ActiveDispatcher>>;

    static const std::string _name;

    // Serves the store and announces its changes through publish; logs to logger.
    CommandDispatcher(std::shared_ptr<LDB> store, PublishFunction publish, Poco::Logger& logger);
    // Drops the calls still queued and lets the one under way finish; callers must be gone.
    ~CommandDispatcher() override;

    // Queues the entity and returns its reply text when done: empty for a batch that needs no reply.
    // An entity that cannot be served ends as an error whose text is the reason.
    ProcessMethod process;

    const std::string& name() const;
    Poco::Logger& logger() const;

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
    void settleImpl();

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

    // Used only to wait, in the destructor, for the call under way.
    Poco::ActiveMethod<void, void, CommandDispatcher, Poco::ActiveStarter<Poco::ActiveDispatcher>> settle;
    const std::shared_ptr<LDB> store;
    const PublishFunction publish;
    Poco::Logger& log;
    std::map<std::string, std::unique_ptr<ICommandProcessor>> processors;
};
