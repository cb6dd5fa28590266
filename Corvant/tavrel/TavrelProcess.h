/*
 * An answered request is judged by its method and status together, a failed one by the type of its
 * exception. The response is handed only to request.process, so callers must check the code before
 * they use it. Both type parameters are bound by use alone: the request supplies doRequest, method
 * and process, the response a conversion to JSON.
 */
#pragma once
// Runs one request against the remote service and turns every outcome into a code and a text.

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "Corvant/tavrel/AnswerTooLargeException.h"
#include "Corvant/tavrel/Translation.h"

namespace tavrel {

enum tavrel_error : std::int32_t {
    tavrel_ok = 0,
    tavrel_failure = 1,  // HTTP status, network or other failure
    tavrel_timeout = 2,
    tavrel_json_error = 3,
    tavrel_not_found = 4,  // DELETE of a transaction the service does not know
};

using ErrorPair = std::pair<tavrel_error, std::string>;

tavrel_error getErrCode(const ErrorPair& result);

// "[<code>] <text>".
std::string getErrDescription(const ErrorPair& result);

template <typename RequestType, typename ResponseType>
ErrorPair tavrelProcess(Poco::Net::HTTPClientSession& session, Poco::Logger& logger,
                        const std::string& logName, RequestType& request, ResponseType& response) {
    // Shared by the handlers below, so the text logged under the caller's name is the text
    // returned.
    auto failed = [&](tavrel_error code, const std::string& text) {
        logger.error(Poco::format("[%s] tavrelProcess exception:%s", logName, text));
        return ErrorPair{code, text};
    };
    try {
        std::ostringstream answerBody;
        const Poco::Net::HTTPResponse answer = request.doRequest(session, answerBody, "pl, en-us");
        const int status = answer.getStatus();
        const bool isGet = request.method == Poco::Net::HTTPRequest::HTTP_GET;
        const bool isPost = request.method == Poco::Net::HTTPRequest::HTTP_POST;
        const bool isDelete = request.method == Poco::Net::HTTPRequest::HTTP_DELETE;
        // Success depends on the method: a POST answered 200 or a GET answered 201 falls through
        // to the failure below.
        if ((isGet && status == 200) || (isPost && status == 201)) {
            request.process(response, answerBody);
            const nlohmann::json read = response;
            logger.debug(Poco::format("[%s] read from Tavrel::Quillora %s", logName, read.dump()));
            return {tavrel_ok, ""};
        }
        if (isDelete && status == 200) return {tavrel_ok, ""};
        // Kept apart from tavrel_failure and not logged as an error, so a caller can tell a
        // transaction that is already gone; a GET answered 404 is an ordinary failure.
        if (isDelete && status == 404) return {tavrel_not_found, answer.getReason()};
        logger.error(Poco::format("[%s] %d:%s", logName, status, answer.getReason()));
        // Status 500 with its usual reason gives "[500] Internal Server Error", which
        // getErrDescription turns into "[1] [500] Internal Server Error".
        return {tavrel_failure, Poco::format("[%d] %s", status, answer.getReason())};
    } catch (const Poco::TimeoutException& e) {
        // The first matching handler wins, so derived types must precede their bases:
        // HTTPException is a NetException, and both, like TimeoutException, are Poco::Exception.
        return failed(tavrel_timeout, "TimeoutException " + translateMessage(e.name()));
    } catch (const Poco::Net::HTTPException& e) {
        return failed(tavrel_failure, "HTTPException " + translateMessage(e.name()));
    } catch (const Poco::Net::NetException& e) {
        return failed(tavrel_failure, "NetException " + translateMessage(e.name()));
    } catch (const Poco::Exception& e) {
        return failed(tavrel_failure, "Exception " + translateMessage(e.name()));
    } catch (const AnswerTooLargeException& e) {
        return failed(tavrel_failure, e.what());
    } catch (const nlohmann::detail::exception& e) {
        return failed(tavrel_json_error, e.what());
    }
}

}  // namespace tavrel
