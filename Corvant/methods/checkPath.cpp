#include "Corvant/methods/checkPath.h"

#include <Poco/Path.h>

#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/RequestError.h"

bool checkPath(const std::string& subject) {
    Poco::Path path(true);
    if (!path.tryParse(subject, Poco::Path::PATH_UNIX))
        throw jsonrpc::RequestError(jsonrpc::Error::invalidParams("invalid subject: " + subject),
                                    jsonrpc::Id());
    return true;
}
