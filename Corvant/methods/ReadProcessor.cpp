#include "Corvant/methods/ReadProcessor.h"

#include "Corvant/methods/LevelDBStatusToError.h"

jsonrpc::Response ReadProcessor::process(const std::shared_ptr<jsonrpc::Request>& request) {
    return traced("     ReadProcessor::Process called.", *request, [&](const Target& target) {
        const std::shared_ptr<LDB> ldb = getLDB();
        std::string value;
        const leveldb::Status status = ldb->Read(target.subject, value);
        // The root is answered even when nothing is stored at "/"; any other failure is reported,
        // so a damaged store never reads as an empty node.
        const bool isRoot = target.subject.back() == LDB::key_separator;
        if (!status.ok() && !(isRoot && status.IsNotFound()))
            return jsonrpc::Response(request->id(), LevelDBStatusToError(status, target.errorData));
        return jsonrpc::Response(request->id(), {{"subject", target.subject},
                                                 {"data", nodeValue(value)},
                                                 {"references", *ldb->ReadRefs(target.subject)}});
    });
}

jsonrpc::Response ReadProcessor::process(const std::shared_ptr<LDB::Transaction>&,
                                         const std::shared_ptr<jsonrpc::Request>& request, std::string&,
                                         std::string&) {
    return process(request);
}
