/*
 * Stores new nodes, either at once or as part of a batch. Both forms run inside traced, which
 * supplies the checked subject and turns exceptions into error replies. A lone request writes to
 * the store and announces itself, while a batch element writes to the transaction and leaves the
 * announcement to the dispatcher.
 */
#include "Corvant/methods/CreateProcessor.h"

#include "Corvant/methods/LevelDBStatusToError.h"
#include "Corvant/publisher/PublisherSubsystem.h"

jsonrpc::Response CreateProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    return traced("     CreateProcessor::process called.", *request, [&](const Target& target) {
        // Taken before the lock and the write, so a failure here is answered 106 with nothing
        // stored.
        const std::string value = request->params().get("data").dump();
        const std::shared_ptr<LDB> ldb = getLDB();
        // Held from the existence test to the end of the lambda. Without it another writer could
        // create the node between test and write and have it overwritten; it also keeps
        // announcements in the order of the writes.
        const LDB::WriteGuard guard = ldb->lockWrites();
        if (ldb->Exists(target.subject)) return jsonrpc::Response(request->id(), alreadyExists(target));
        const leveldb::Status status = ldb->Write(target.subject, value);
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        announce(target.subject, PublisherSubsystem::PUB_CREATION);
        return jsonrpc::Response(request->id(), request->params().toJson());
    });
}

jsonrpc::Response CreateProcessor::process(const std::shared_ptr<LDB::Transaction>& transaction,
                                           const std::shared_ptr<jsonrpc::Request>& request,
                                           std::string& changedSubject, std::string& changeType) {
    return traced("     CreateProcessor::process transacted called.", *request, [&](const Target& target) {
        const std::string value = request->params().get("data").dump();
        if (getLDB()->Exists(target.subject)) return jsonrpc::Response(request->id(), alreadyExists(target));
        transaction->Write(target.subject, value);
        // Set only once the write is in the transaction, so a refused element reports no change.
        changedSubject = target.subject;
        changeType = PublisherSubsystem::PUB_CREATION;
        return jsonrpc::Response(request->id(), request->params().toJson());
    });
}
