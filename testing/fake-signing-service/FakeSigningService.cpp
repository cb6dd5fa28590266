/*
 * Starts an HTTP or HTTPS server on a loopback port and passes the shared model to the factory
 * that makes its request handlers. The constructor opens the socket, reads back its port and only
 * then starts serving. stop() reverses this, and the destructor relies on it too.
 */
#include "FakeSigningService.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

#include "FakeHandlerFactory.h"

namespace fake {

namespace {

Poco::Net::ServerSocket listeningSocket(const std::optional<FakeSigningService::Tls>& tls) {
    // Port 0 lets the system pick a free port, so the number is known only after binding.
    const Poco::Net::SocketAddress loopback("127.0.0.1", 0);
    if (!tls) return Poco::Net::ServerSocket(loopback);
    Poco::Net::Context::Params params;
    params.certificateFile = tls->certificateFile;
    params.privateKeyFile = tls->privateKeyFile;
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    params.loadDefaultCAs = false;
    auto context = Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_SERVER_USE, params);
    Poco::Net::SecureServerSocket socket(context);
    socket.bind(loopback);
    socket.listen();
    // Returning the base type keeps TLS, because Poco sockets are handles to a shared
    // implementation object.
    return socket;
}

}  // namespace

FakeSigningService::FakeSigningService(std::optional<Tls> tls) : threads(2, 32) {
    Poco::Net::ServerSocket socket = listeningSocket(tls);
    boundPort = socket.address().port();
    auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
    params->setMaxThreads(32);
    params->setKeepAlive(false);
    params->setTimeout(Poco::Timespan(10, 0));
    server = std::make_unique<Poco::Net::HTTPServer>(
        Poco::Net::HTTPRequestHandlerFactory::Ptr(Poco::makeShared<FakeHandlerFactory>(state)), threads,
        socket, params);
    server->start();
}

FakeSigningService::~FakeSigningService() { stop(); }

void FakeSigningService::stop() {
    if (!server) return;
    // Stalls must end first: a handler still blocked in stallUntilReleased() would keep joinAll()
    // waiting. The final reset turns a second stop() into a no-op.
    state.releaseStalls();
    server->stopAll(true);
    threads.joinAll();
    server.reset();
}

}  // namespace fake
