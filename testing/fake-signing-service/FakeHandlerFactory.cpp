#include "FakeHandlerFactory.h"

#include "FakeRequestHandler.h"

namespace fake {

Poco::Net::HTTPRequestHandler* FakeHandlerFactory::createRequestHandler(const Poco::Net::HTTPServerRequest&) {
    return new FakeRequestHandler(model);  // the HTTP server owns and deletes each handler
}

}  // namespace fake
