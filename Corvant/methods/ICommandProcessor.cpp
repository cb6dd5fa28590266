/*
 * Holds what the method processors share: access to the store, announcing, tracing and common
 * errors. A processor passes its work to traced as a lambda; traced logs the request, prepares the
 * target, runs the lambda and logs the reply.
 */
#include "Corvant/methods/ICommandProcessor.h"

#include <Poco/Format.h>

#include <exception>
#include <utility>

#include "Corvant/methods/announceChange.h"
#include "Corvant/methods/checkPath.h"
#include "Corvant/methods/redactForLog.h"
#include "Protocol/jsonrpc/Parser.h"

ICommandProcessor::ICommandProcessor(std::shared_ptr<LDB> store, PublishFunction publish,
                                     Poco::Logger& logger)
    : store(std::move(store)), publish(std::move(publish)), logger(logger) {}

void ICommandProcessor::Message(const std::string& text) const { logger.trace(text); }

void ICommandProcessor::normalizeSubject(std::string& subject) {
    if (subject.empty()) subject = LDB::key_separator_string;
    // Runs after the empty case, so "/" keeps its only character. "/a/" becomes "/a", but "/a//"
    // only becomes "/a/".
    if (subject.size() > 1 && subject.back() == LDB::key_separator) subject.pop_back();
}

std::shared_ptr<LDB> ICommandProcessor::getLDB() const { return store; }

const PublishFunction& ICommandProcessor::getPublisher() const { return publish; }

jsonrpc::Response ICommandProcessor::traced(
    const std::string& callText, const jsonrpc::Request& request,
    const std::function<jsonrpc::Response(const Target&)>& body) const {
    Message(callText);
    traceEntity("<-- ", request);
    // The lambda lets the success and the failure path yield one response, so a 106 reply is
    // traced like any other.
    const jsonrpc::Response response = [&] {
        try {
            Target target{request.params().get<std::string>("subject"), nullptr};
            // Normalizing comes before the check and the error data, so that both see the same
            // subject that the body uses as its key.
            normalizeSubject(target.subject);
            checkPath(target.subject);
            target.errorData = {{"subject", target.subject}};
            return body(target);
        } catch (const std::exception&) {
            return jsonrpc::Response(request.id(), jsonrpc::Error(106, "Invalid data"));
        }
    }();
    traceEntity("--> ", response);
    return response;
}

void ICommandProcessor::announce(const std::string& subject, const std::string& typeOfChange) const {
    announceChange(getPublisher(), logger, subject, typeOfChange);
}

void ICommandProcessor::traceEntity(const char* arrow, const jsonrpc::Entity& entity) const {
    // Tested first to spare the conversion, redaction and dump when trace logging is off.
    if (logger.trace())
        Message(arrow +
                redactForLog(entity.toJson()).dump(-1, ' ', false, jsonrpc::Json::error_handler_t::strict));
}

jsonrpc::Json ICommandProcessor::nodeValue(const std::string& stored) {
    return stored.empty() ? jsonrpc::Json::object() : jsonrpc::parseJson(stored);
}

jsonrpc::Error ICommandProcessor::alreadyExists(const Target& target) {
    return jsonrpc::Error(409, "Node already exists.", target.errorData);
}

jsonrpc::Error ICommandProcessor::doesNotExist(const Target& target) {
    return jsonrpc::Error(410, "Node does not exists.", target.errorData);
}
