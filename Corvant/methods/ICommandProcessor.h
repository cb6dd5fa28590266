#pragma once

#include <Poco/Logger.h>

#include <functional>
#include <memory>
#include <string>

#include "Corvant/publisher/PublishFunction.h"
#include "Corvant/store/LDB.h"
#include "Protocol/jsonrpc/Json.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/Response.h"

// The handler of one repository method: one form for a request that arrives alone, one for an
// element of a batch. Foreseen failures are answered as error replies; either form may raise.
class ICommandProcessor {
public:
    // Serves requests against the store and announces their changes through publish.
    ICommandProcessor(std::shared_ptr<LDB> store, PublishFunction publish, Poco::Logger& logger);
    virtual ~ICommandProcessor() = default;
    ICommandProcessor(const ICommandProcessor&) = delete;
    ICommandProcessor& operator=(const ICommandProcessor&) = delete;

    // Serves the request against the committed store and publishes its own change.
    virtual jsonrpc::Response process(const std::shared_ptr<jsonrpc::Request>& request) = 0;

    // Serves a batch element: writes go into the transaction (null in a batch without writes) and
    // nothing is published; a change is reported through changedSubject and changeType.
    virtual jsonrpc::Response process(const std::shared_ptr<LDB::Transaction>& transaction,
                                      const std::shared_ptr<jsonrpc::Request>& request,
                                      std::string& changedSubject, std::string& changeType) = 0;

    // Writes the text to the log at trace level.
    void Message(const std::string& text) const;

    // "" becomes "/"; then one trailing "/" is dropped from anything longer than "/".
    static void normalizeSubject(std::string& subject);

    // The node store the processor serves, and how it announces the changes it stores.
    std::shared_ptr<LDB> getLDB() const;
    const PublishFunction& getPublisher() const;

protected:
    // The node a request names, with the "data" of a failure that concerns it.
    struct Target {
        std::string subject;  // normalised
        jsonrpc::Json errorData;
    };

    // Serves a request within the trace lines "<-- request" and "--> reply" (secrets redacted).
    // The subject is read and checked first; any std::exception raised inside body, or while
    // reading the subject, is answered 106 "Invalid data".
    jsonrpc::Response traced(const std::string& callText, const jsonrpc::Request& request,
                             const std::function<jsonrpc::Response(const Target&)>& body) const;

    // Announces a change that is already stored. The write cannot be taken back, so a failure is
    // logged at error level and the request is still answered with its result.
    void announce(const std::string& subject, const std::string& typeOfChange) const;

    // Logs "<-- " or "--> " and the entity as compact JSON, with every secret redacted.
    void traceEntity(const char* arrow, const jsonrpc::Entity& entity) const;

    // A stored value as JSON: the empty text of an implicit ancestor is {}.
    static jsonrpc::Json nodeValue(const std::string& stored);

    // 409 "Node already exists." and 410 "Node does not exists.", about the target.
    static jsonrpc::Error alreadyExists(const Target& target);
    static jsonrpc::Error doesNotExist(const Target& target);

private:
    std::shared_ptr<LDB> store;
    PublishFunction publish;
    Poco::Logger& logger;
};
