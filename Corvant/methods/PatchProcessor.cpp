/*
 * Both overloads read the stored node, merge the request's "data" into it and write the whole
 * result back. The plain one writes to the store itself and announces the update; the transacted
 * one reads and writes through the transaction and hands the subject and change type back in its
 * out parameters instead of announcing.
 */
#include "Corvant/methods/PatchProcessor.h"

#include "Corvant/methods/LevelDBStatusToError.h"
#include "Corvant/publisher/PublisherSubsystem.h"

jsonrpc::Response PatchProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    return traced("     PatchProcessor::process called.", *request, [&](const Target& target) {
        const jsonrpc::Json patch = request->params().get("data");
        const std::shared_ptr<LDB> ldb = getLDB();
        // Held from the read until the lambda returns, so that no other write taking this guard
        // comes between reading the node and storing the merge, where it would be overwritten.
        const LDB::WriteGuard guard = ldb->lockWrites();
        std::string stored;
        leveldb::Status status = ldb->Read(target.subject, stored);
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        jsonrpc::Json merged = nodeValue(stored);
        // Objects merge member by member and a null removes its member: {"a":1,"b":2} patched with
        // {"b":null,"c":3} becomes {"a":1,"c":3}. A patch that is no object replaces the whole
        // value.
        merged.merge_patch(patch);
        status = ldb->Write(target.subject, merged.dump());
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        announce(target.subject, PublisherSubsystem::PUB_UPDATE);
        return jsonrpc::Response(request->id(), {{"subject", target.subject}, {"data", merged}});
    });
}

jsonrpc::Response PatchProcessor::process(const std::shared_ptr<LDB::Transaction>& transaction,
                                          const std::shared_ptr<jsonrpc::Request>& request,
                                          std::string& changedSubject, std::string& changeType) {
    return traced("     PatchProcessor::process transacted called.", *request, [&](const Target& target) {
        const jsonrpc::Json patch = request->params().get("data");
        if (!getLDB()->Exists(target.subject)) return jsonrpc::Response(request->id(), doesNotExist(target));
        std::string stored;
        const leveldb::Status status = transaction->Read(target.subject, stored);
        if (!status.ok())
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        jsonrpc::Json merged = nodeValue(stored);
        merged.merge_patch(patch);
        transaction->Write(target.subject, merged.dump());
        // Set after the merge has been handed to the transaction, so each error return above
        // leaves both out parameters as they were.
        changedSubject = target.subject;
        changeType = PublisherSubsystem::PUB_UPDATE;
        return jsonrpc::Response(request->id(), {{"subject", target.subject}, {"data", merged}});
    });
}
