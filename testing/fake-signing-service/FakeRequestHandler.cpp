/*
 * Turns one HTTP request into a log entry and at most one reply. The request is recorded before a
 * fault rule is looked up, so tests also see requests that are then delayed, stalled or dropped.
 * Unless the connection is dropped, the model computes its normal answer first and the fault then
 * alters what is sent, so the model's state moves on even when the client receives an error.
 */
#include "FakeRequestHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <thread>

namespace fake {

namespace {

constexpr std::streamsize maxRequestBody = 1024 * 1024;

// The path of a request target; an absolute-form target (the fake used as a proxy) loses its
// scheme and authority, and any target loses its query.
std::string rawPath(const std::string& target) {
    std::string path = target;
    const std::size_t scheme = path.find("://");
    if (scheme != std::string::npos && path.compare(0, 1, "/") != 0) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return path.substr(0, path.find_first_of("?#"));
}

std::string readBody(std::istream& in) {
    std::string body;
    char buffer[8192];
    // Full reads of 8192 bytes reach the limit of 1048576 after 128 rounds, and anything beyond it
    // is left unread. A short last read ends the loop, but gcount still gives the bytes that
    // arrived.
    while (in && static_cast<std::streamsize>(body.size()) < maxRequestBody) {
        in.read(buffer, sizeof buffer);
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return body;
}

// A body of `size` bytes of filler, sent piece by piece; the client may hang up before its end.
void sendFiller(Poco::Net::HTTPServerResponse& response, std::size_t size) {
    response.setContentLength64(static_cast<Poco::Int64>(size));
    std::ostream& out = response.send();
    const std::string piece(64 * 1024, 'x');
    // 150000 bytes go out as 65536, 65536 and 18928; a client that hangs up makes the stream fail,
    // which ends the loop early.
    for (std::size_t left = size; left > 0 && out;) {
        const std::size_t n = std::min(left, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace

void FakeRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                       Poco::Net::HTTPServerResponse& response) {
    RecordedRequest recorded;
    recorded.time = std::chrono::system_clock::now();
    recorded.method = request.getMethod();
    recorded.target = request.getURI();
    recorded.version = request.getVersion();
    recorded.path = rawPath(recorded.target);
    for (const auto& [name, value] : request) recorded.headers.emplace_back(name, value);
    recorded.body = readBody(request.stream());
    const std::string authorization = request.get("Authorization", "");
    // Copies are taken because the record is moved into the model below.
    const std::string method = recorded.method;
    const std::string path = recorded.path;
    const std::string body = recorded.body;
    model.record(std::move(recorded));

    // Asked once per request, since the lookup itself advances the rules' occurrence counters.
    const std::optional<FaultRule> fault = model.faultFor(method, path);
    if (fault && fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
    if (fault && fault->stall) model.stallUntilReleased();
    if (fault && (fault->drop || fault->stall)) {
        // Detaching takes the connection away from the HTTP server, so closing it leaves the
        // client without any response. A stalled request ends here too, once the stalls are
        // released.
        Poco::Net::StreamSocket socket =
            static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
        socket.close();
        return;
    }

    // A fault that only changes the reply still lets this call take effect: a POST answered with a
    // faked 500 has created its transaction and used up its one-time token.
    const FakeAnswer normal = model.answer(method, path, authorization, body);
    std::string text = normal.body.dump();
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(normal.status));
    response.setReason(Poco::Net::HTTPResponse::getReasonForStatus(response.getStatus()));
    if (fault) {
        if (fault->status) {
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(*fault->status));
            response.setReason(fault->reason.empty()
                                   ? Poco::Net::HTTPResponse::getReasonForStatus(response.getStatus())
                                   : fault->reason);
        }
        if (fault->location) response.set("Location", *fault->location);
        // The patch follows JSON merge rules, so a null member removes that field from the normal
        // body. A fixed body set in the rule replaces the patched text, and filler bytes replace
        // both.
        if (fault->bodyPatch) {
            nlohmann::json patched = normal.body;
            patched.merge_patch(*fault->bodyPatch);
            text = patched.dump();
        }
        if (fault->body) text = *fault->body;
    }
    response.setContentType("application/json");
    response.setKeepAlive(false);
    if (fault && fault->bodyBytes > 0) {
        sendFiller(response, fault->bodyBytes);
        return;
    }
    response.setContentLength(static_cast<std::streamsize>(text.size()));
    response.send().write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace fake
