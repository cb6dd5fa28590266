#pragma once
// One operation of the remote signing service: method, path, authorisation and body.

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

namespace tavrel {

class Request {
public:
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    std::optional<std::string> body;

    Request(std::string method, std::string path);
    explicit Request(std::string method);

    // Sends the request, copies the whole answer body into `answerBody` and returns the answer's
    // status and reason. Throws AnswerTooLargeException above AnswerTooLargeException::limit bytes.
    Poco::Net::HTTPResponse doRequest(Poco::Net::HTTPClientSession& session, std::ostringstream& answerBody,
                                      const std::string& acceptLanguage);

protected:
    // The answer read as T; `response` changes only when the whole body converts.
    template <typename T>
    static void readAnswer(T& response, const std::ostringstream& answerBody) {
        response = nlohmann::json::parse(answerBody.str()).get<T>();
    }
};

}  // namespace tavrel
