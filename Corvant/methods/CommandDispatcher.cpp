/*
 * Routes parsed JSON-RPC entities to one processor per method and builds the reply text. A call to
 * process waits for its turn in InTurn::start and then runs processImpl, which serves a lone
 * request directly and hands a batch to processBatch. Batches without writes run with no
 * transaction, while those with writes run inside one and are announced only after the commit. The
 * turn is held for the whole call, so the processors are not entered by two process calls at once.
 */
#include "Corvant/methods/CommandDispatcher.h"

#include <Poco/Format.h>

#include <exception>
#include <optional>
#include <utility>

#include "Corvant/methods/CreateProcessor.h"
#include "Corvant/methods/DeleteProcessor.h"
#include "Corvant/methods/PatchProcessor.h"
#include "Corvant/methods/PingProcessor.h"
#include "Corvant/methods/ReadProcessor.h"
#include "Corvant/methods/ShutdownProcessor.h"
#include "Corvant/methods/UpdateProcessor.h"
#include "Corvant/methods/announceChange.h"
#include "Protocol/jsonrpc/Batch.h"
#include "Protocol/jsonrpc/ParseError.h"
#include "Protocol/jsonrpc/RequestError.h"

namespace {

using jsonrpc::Entity;

// Methods that are neither read nor write, such as "ping", "shutdown" or an unknown name, may
// stand in a batch with either kind.
bool isRead(const std::string& method) { return method == "read"; }

bool isWrite(const std::string& method) {
    return method == "create" || method == "update" || method == "patch" || method == "delete";
}

// The reply entry of an element that is not a request: the library's verdict on an element it
// could not read stays in the reply; notifications and responses get none.
std::shared_ptr<Entity> ownEntry(const std::shared_ptr<Entity>& element) {
    switch (element->kind()) {
        case Entity::Kind::request_error:
            return element;
        case Entity::Kind::error:
            // A bare error carries no request id, so it is wrapped with a default Id to become an
            // entry of the reply.
            return std::make_shared<jsonrpc::RequestError>(static_cast<const jsonrpc::Error&>(*element),
                                                           jsonrpc::Id());
        default:
            return nullptr;
    }
}

// Gives the error of an entry whether the processor answered with it or the request was refused by
// an exception; processWriteBatch uses this to decide on the rollback.
std::optional<jsonrpc::Error> errorOf(const Entity& entry) {
    if (entry.kind() == Entity::Kind::request_error)
        return static_cast<const jsonrpc::RequestError&>(entry).error();
    if (entry.kind() == Entity::Kind::response) return static_cast<const jsonrpc::Response&>(entry).error();
    return std::nullopt;
}

}  // namespace

const std::string CommandDispatcher::_name = "CommandDispatcher";

template <class Processor>
void CommandDispatcher::add(const std::string& method) {
    processors[method] = std::make_unique<Processor>(store, publish, log);
}

void CommandDispatcher::InTurn::start(CommandDispatcher* dispatcher, Poco::ActiveRunnableBase::Ptr call) {
    // The turn is not recursive: code that runs inside a call must not call process on the same
    // dispatcher and wait, as it would queue behind itself forever.
    const std::lock_guard<FifoMutex> turn(dispatcher->turns);
    // The call releases one reference when it has run, as it would on a thread of its own.
    call->duplicate();
    call->run();
}

// The processors are added in the body because each is built from the members store, publish and
// log, which must be initialized by then.
CommandDispatcher::CommandDispatcher(std::shared_ptr<LDB> store, PublishFunction publish,
                                     Poco::Logger& logger)
    : process(this, &CommandDispatcher::processImpl),
      store(std::move(store)),
      publish(std::move(publish)),
      log(logger) {
    log.debug(Poco::format("[%s]  Initializing", _name));
    add<PingProcessor>("ping");
    add<ShutdownProcessor>("shutdown");
    add<CreateProcessor>("create");
    add<ReadProcessor>("read");
    add<UpdateProcessor>("update");
    add<PatchProcessor>("patch");
    add<DeleteProcessor>("delete");
}

CommandDispatcher::~CommandDispatcher() {
    // Takes a ticket behind the calls already queued, so the members are destroyed only after
    // those have ended. The guard is released at the end of this body, while turns still exists.
    const std::lock_guard<FifoMutex> last(turns);
    logger().debug(Poco::format("[%s] Uninitializing", _name));
}

int CommandDispatcher::waitingCalls() const { return turns.waiting(); }

const std::string& CommandDispatcher::name() const { return _name; }

Poco::Logger& CommandDispatcher::logger() const { return log; }

std::shared_ptr<LDB> CommandDispatcher::getLDB() const { return store; }

const PublishFunction& CommandDispatcher::getPublisher() const { return publish; }

template <typename Call>
jsonrpc::Response CommandDispatcher::respond(const jsonrpc::Request& request, Call call) {
    const auto found = processors.find(request.method());
    // This check stays outside the try block, since the catch below would turn "Method not found"
    // into "Internal error".
    if (found == processors.end())
        throw jsonrpc::RequestError(jsonrpc::Error::methodNotFound(), request.id());
    try {
        return call(*found->second);
    } catch (const std::exception& e) {
        // The reason goes to the log only; the client gets the general internal error with its
        // request id.
        logger().critical(Poco::format("[%s] process exception: %s", _name, std::string(e.what())));
        throw jsonrpc::RequestError(jsonrpc::Error::internalError(), request.id());
    }
}

jsonrpc::Response CommandDispatcher::getRespone(const std::shared_ptr<jsonrpc::Request>& request) {
    return respond(*request, [&](ICommandProcessor& processor) { return processor.process(request); });
}

jsonrpc::Response CommandDispatcher::getRespone(const std::shared_ptr<LDB::Transaction>& transaction,
                                                const std::shared_ptr<jsonrpc::Request>& request,
                                                std::string& changedSubject, std::string& changeType) {
    return respond(*request, [&](ICommandProcessor& processor) {
        return processor.process(transaction, request, changedSubject, changeType);
    });
}

std::string CommandDispatcher::processImpl(const std::shared_ptr<Entity>& entity) {
    switch (entity->kind()) {
        case Entity::Kind::request:
            return getRespone(std::static_pointer_cast<jsonrpc::Request>(entity)).toString();
        case Entity::Kind::batch:
            return processBatch(static_cast<const jsonrpc::Batch&>(*entity).entities());
        default:
            // A notification, response or error that arrives on its own ends here, whereas inside
            // a batch it is passed over or keeps its own entry.
            throw jsonrpc::ParseError("Invalid message type");
    }
}

std::string CommandDispatcher::processBatch(const std::vector<std::shared_ptr<Entity>>& elements) {
    bool reads = false;
    bool writes = false;
    for (const auto& element : elements) {
        if (element->kind() != Entity::Kind::request) continue;
        const std::string& method = static_cast<const jsonrpc::Request&>(*element).method();
        reads = reads || isRead(method);
        writes = writes || isWrite(method);
    }
    // Nothing has run yet at this point, so a refused batch leaves the store untouched. For
    // example, "create" with "read" gets 500 for both requests, while "create" with "ping" goes on
    // as a write batch.
    if (reads && writes)
        return replyText(failAll(elements, jsonrpc::Error(500, "mixed read/write in batch.")));
    if (writes) return processWriteBatch(elements);
    return replyText(runElements(elements, nullptr, nullptr));
}

std::string CommandDispatcher::processWriteBatch(const std::vector<std::shared_ptr<Entity>>& elements) {
    // The transaction holds the store's write lock until it commits or rolls back, so no other
    // writer can change what the elements tested.
    const std::shared_ptr<LDB::Transaction> transaction = getLDB()->BeginTransaction();
    std::vector<Change> changes;
    // Every element runs even after one has failed; the entries are judged afterwards.
    const Entries entries = runElements(elements, transaction, &changes);
    for (const auto& entry : entries) {
        // The first error in element order decides the whole batch. If "/b" exists, creating "/a"
        // and "/b" rolls both back and answers both requests with the 409 of "/b". An element that
        // could not be read counts as an error too, and so undoes the writes around it.
        if (const std::optional<jsonrpc::Error> error = errorOf(*entry)) {
            transaction->Rollback();
            return replyText(failAll(elements, *error));
        }
    }
    // The entries in hand claim success for writes that are not stored yet, so a failed commit
    // replaces them with 501 for every request. Announcing has to wait for this result, or
    // subscribers could hear of changes that never took place.
    const leveldb::Status status = transaction->Commit();
    if (!status.ok()) return replyText(failAll(elements, jsonrpc::Error(501, status.ToString())));
    // "ping" and "shutdown" report no change: there is nothing to announce for them.
    for (const auto& [subject, type] : changes)
        if (!subject.empty()) announceChange(getPublisher(), logger(), subject, type);
    return replyText(entries);
}

CommandDispatcher::Entries CommandDispatcher::runElements(
    const std::vector<std::shared_ptr<Entity>>& elements,
    const std::shared_ptr<LDB::Transaction>& transaction, std::vector<Change>* changes) {
    Entries entries;
    for (const auto& element : elements) {
        if (element->kind() != Entity::Kind::request) {
            if (auto entry = ownEntry(element)) entries.push_back(std::move(entry));
            continue;
        }
        const auto request = std::static_pointer_cast<jsonrpc::Request>(element);
        // Fresh for each request, so that one that changes nothing reports an empty subject
        // instead of the one before it.
        std::string changedSubject;
        std::string changeType;
        try {
            entries.push_back(std::make_shared<jsonrpc::Response>(
                getRespone(transaction, request, changedSubject, changeType)));
            if (changes != nullptr) changes->emplace_back(changedSubject, changeType);
        } catch (const jsonrpc::RequestError& refused) {
            // A refusal becomes an entry instead of leaving the loop, so the remaining elements
            // still run and get their replies.
            entries.push_back(std::make_shared<jsonrpc::RequestError>(refused));
        }
    }
    return entries;
}

CommandDispatcher::Entries CommandDispatcher::failAll(const std::vector<std::shared_ptr<Entity>>& elements,
                                                      const jsonrpc::Error& error) {
    Entries entries;
    for (const auto& element : elements) {
        // Given a request with id 1, an unreadable element and a notification, the result has two
        // entries: the shared error under id 1 and the element's own error.
        if (element->kind() == Entity::Kind::request)
            entries.push_back(std::make_shared<jsonrpc::Response>(
                static_cast<const jsonrpc::Request&>(*element).id(), error));
        else if (auto entry = ownEntry(element))
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::string CommandDispatcher::replyText(const Entries& entries) {
    // A batch of notifications alone yields no entries, and JSON-RPC wants no reply then, not an
    // empty array.
    if (entries.empty()) return std::string();
    jsonrpc::Batch reply;
    for (const auto& entry : entries) reply.add(entry);
    return reply.toString();
}
