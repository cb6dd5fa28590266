/*
 * Tests length, then depth, then Poco's Unix parse, so an oversized subject is turned away before
 * the costlier steps.
 */
#include "Corvant/methods/checkPath.h"

#include <Poco/Path.h>

#include "Corvant/store/LDB.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/RequestError.h"

namespace {

bool withinComponentLimit(const std::string& subject) {
    std::size_t components = 0;
    bool inName = false;
    for (const char c : subject) {
        const bool separator = c == LDB::key_separator;
        // A name is counted at its first character, so repeated slashes add nothing: "/a//bc"
        // counts 2. The 65th name ends the scan at once.
        if (!separator && !inName && ++components > maxSubjectComponents) return false;
        inName = !separator;
    }
    return true;
}

}  // namespace

bool checkPath(const std::string& subject) {
    Poco::Path path(true);
    if (subject.size() > maxSubjectBytes || !withinComponentLimit(subject) ||
        !path.tryParse(subject, Poco::Path::PATH_UNIX))
        throw jsonrpc::RequestError(jsonrpc::Error::invalidParams("invalid subject: " + subject),
                                    jsonrpc::Id());
    return true;
}
