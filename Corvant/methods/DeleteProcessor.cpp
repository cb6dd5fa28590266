/*
 * Removes a node and answers with the value it held, so both forms read before they delete. A lone
 * request takes the write lock and announces the removal itself; a batch element works through the
 * transaction and hands subject and change type back to the dispatcher.
 */
#include "Corvant/methods/DeleteProcessor.h"

#include "Corvant/methods/LevelDBStatusToError.h"
#include "Corvant/publisher/PublisherSubsystem.h"

jsonrpc::Response DeleteProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    return traced("     DeleteProcessor::process called.", *request, [&](const Target& target) {
        const std::shared_ptr<LDB> ldb = getLDB();
        const LDB::WriteGuard guard = ldb->lockWrites();
        std::string old;
        // LevelDB reports success when it deletes a key that is not there, so it is this read that
        // detects a missing node. The write lock keeps the value read and the value deleted the
        // same.
        leveldb::Status status = ldb->Read(target.subject, old);
        if (status.ok()) status = ldb->Delete(target.subject);
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        announce(target.subject, PublisherSubsystem::PUB_REMOVAL);
        // A node stored with empty text is answered with {} as its data, because the empty text is
        // not valid JSON.
        return jsonrpc::Response(request->id(), {{"subject", target.subject}, {"data", nodeValue(old)}});
    });
}

jsonrpc::Response DeleteProcessor::process(const std::shared_ptr<LDB::Transaction>& transaction,
                                           const std::shared_ptr<jsonrpc::Request>& request,
                                           std::string& changedSubject, std::string& changeType) {
    return traced("     DeleteProcessor::process transacted called.", *request, [&](const Target& target) {
        // The transaction holds the store's write lock, so the node read here is still there at commit.
        std::string old;
        const leveldb::Status status = transaction->Read(target.subject, old);
        // Returning here leaves the change outputs untouched; the error reply makes the dispatcher
        // roll back the whole batch.
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        transaction->Delete(target.subject);
        changedSubject = target.subject;
        changeType = PublisherSubsystem::PUB_REMOVAL;
        return jsonrpc::Response(request->id(), {{"subject", target.subject}, {"data", nodeValue(old)}});
    });
}
