/*
 * Sends one HTTP request over a session supplied by the caller and collects the answer in memory.
 * Derived classes fix method, path and headers; after doRequest their process methods parse the
 * collected text. The status is returned, not judged, so the caller must check it.
 */
#include "Corvant/tavrel/Request.h"

#include <Poco/Net/HTTPRequest.h>

#include "Corvant/tavrel/AnswerTooLargeException.h"

namespace tavrel {

namespace {

void copyBounded(std::istream& from, std::ostream& to) {
    char buffer[8192];
    std::size_t total = 0;
    while (from) {
        // The last, short read sets the fail state, but gcount still reports its bytes, so they
        // are written before the loop ends.
        from.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(from.gcount());
        total += got;
        // Checked before writing: exactly 16777216 bytes pass, one more throws.
        if (total > AnswerTooLargeException::limit) throw AnswerTooLargeException();
        to.write(buffer, static_cast<std::streamsize>(got));
    }
}

}  // namespace

Request::Request(std::string method, std::string path) : method(std::move(method)), path(std::move(path)) {}

// Leaves path empty, to be set before sending.
Request::Request(std::string method) : method(std::move(method)) {}

Poco::Net::HTTPResponse Request::doRequest(Poco::Net::HTTPClientSession& session,
                                           std::ostringstream& answerBody,
                                           const std::string& acceptLanguage) {
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(false);
    request.setContentType("application/json");
    request.set("User-Agent", "HalvenorQuillora/1.0");
    request.set("Accept-Language", acceptLanguage);
    if (authorization) request.set("Authorization", *authorization);
    // The default body is stored in the object and remains after the call.
    if (method == Poco::Net::HTTPRequest::HTTP_POST && !body) body = "{}";
    if (body) {
        request.setContentLength(static_cast<std::streamsize>(body->size()));
        request.setContentType("application/json");
        session.sendRequest(request) << *body;
    } else {
        session.sendRequest(request);
    }

    Poco::Net::HTTPResponse answer;
    std::istream& in = session.receiveResponse(answer);
    answerBody.clear();
    copyBounded(in, answerBody);
    in.clear();
    return Poco::Net::HTTPResponse(answer.getStatus(), answer.getReason());
}

}  // namespace tavrel
