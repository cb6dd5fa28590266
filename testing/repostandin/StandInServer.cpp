/*
 * Keeps a flat map from subject to JSON value and runs requests against it on a worker thread,
 * while tests read and change the same map directly. A request goes from answer(), which parses it
 * and turns exceptions into error replies, to execute(), which changes the map and publishes the
 * change. One mutex guards the nodes and the request log, another the publisher socket. The two
 * are never held together, so a slow publish does not block access to the nodes.
 */
#include "repostandin/StandInServer.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "Protocol/Error.h"
#include "Protocol/Id.h"
#include "Protocol/Response.h"
#include "Protocol/ZmqContext.h"
#include "repostandin/TempHome.h"

using nlohmann::json;

namespace {

// A reply that carries a server error code.
struct RefusedError : std::runtime_error {
    // The subject travels beside the message so that answer() can put it in the error's data.
    RefusedError(int code, std::string message, std::string subject)
        : std::runtime_error(message), code(code), subject(std::move(subject)) {}
    int code;
    std::string subject;
};

// Makes equal spellings meet at one map key: "/cards/" becomes "/cards" and an empty subject
// becomes "/". The size test keeps a lone "/" from being emptied, and only one trailing slash is
// dropped.
std::string normalized(std::string subject) {
    if (subject.empty()) return "/";
    if (subject.size() > 1 && subject.back() == '/') subject.pop_back();
    return subject;
}

int boundPort(const zmq::socket_t& socket) {
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

}  // namespace

StandInServer::StandInServer()
    : _publisher(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub),
      _replies(0, [this](const zmqlayer::ReceivedRequest& request) {
          return answer(std::string(request.firstFrame));
      }) {
    _publisher.set(zmq::sockopt::linger, 0);
    _publisher.bind("tcp://127.0.0.1:*");
    _publisherPort = boundPort(_publisher);
    // The thread starts last because a request may arrive at once and its handler publishes
    // through the socket bound above.
    _thread = std::thread([this] { _replies.run(); });
}

StandInServer::~StandInServer() {
    // The thread must leave run() before the members it uses are destroyed, and destroying a
    // joinable std::thread would end the process.
    _replies.stop();
    _thread.join();
}

int StandInServer::requestPort() const { return _replies.port(); }

int StandInServer::publisherPort() const { return _publisherPort; }

void StandInServer::writeRunFile(const TempHome& home) const {
    home.writeRunFile(static_cast<long>(getpid()), requestPort(), publisherPort());
}

void StandInServer::put(const std::string& subject, const json& data) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _nodes[subject] = data;
    // Adds the missing ancestors so that they can be read too. For "/cards/c1/keys" this tries
    // "/cards/c1", then "/cards", and stops at the leading slash. emplace leaves an ancestor that
    // already has data untouched.
    for (auto slash = subject.rfind('/'); slash != 0 && slash != std::string::npos;
         slash = subject.rfind('/', slash - 1))
        _nodes.emplace(subject.substr(0, slash), json::object());
}

void StandInServer::patch(const std::string& subject, const json& data) {
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // at() throws std::out_of_range for an unknown subject, so nothing is then stored or
        // published.
        _nodes.at(subject).merge_patch(data);
    }
    publish(subject, "update");
}

bool StandInServer::exists(const std::string& subject) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _nodes.count(subject) > 0;
}

json StandInServer::node(const std::string& subject) const {
    const std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _nodes.find(subject);
    // A missing node gives JSON null, which looks the same as a stored null; exists() tells them
    // apart.
    return found == _nodes.end() ? json() : found->second;
}

void StandInServer::publish(const std::string& subject, const std::string& typeOfChange) {
    const json notification = {{"jsonrpc", "2.0"},
                               {"method", "changed"},
                               {"params", {{"subject", subject}, {"typeOfChange", typeOfChange}}}};
    publishRaw(notification.dump());
}

void StandInServer::publishRaw(const std::string& frame) {
    // A ZeroMQ socket may not be used by two threads at once, and both the test and the reply
    // thread publish.
    const std::lock_guard<std::mutex> lock(_publishMutex);
    _publisher.send(zmq::buffer(frame), zmq::send_flags::none);
}

void StandInServer::publishParts(const std::vector<std::string>& parts) {
    // The lock covers the whole message, so that no other frame can slip between its parts. The
    // last part goes without sndmore, which completes the message; an empty list sends nothing.
    const std::lock_guard<std::mutex> lock(_publishMutex);
    for (std::size_t i = 0; i < parts.size(); ++i)
        _publisher.send(zmq::buffer(parts[i]),
                        i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

void StandInServer::publishShutdown() { publish("/SHUTDOWN", "creation"); }

std::vector<std::pair<std::string, std::string>> StandInServer::requests() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

std::string StandInServer::answer(const std::string& requestText) {
    // Declared outside the try block so that error replies can carry the request's id. If parsing
    // fails before the id is read, the reply has a default-constructed one.
    jsonrpc::Id id;
    try {
        const json request = json::parse(requestText);
        id = jsonrpc::Id::fromJson(request.at("id")).value();
        const json& params = request.at("params");
        const std::string subject = normalized(params.at("subject").get<std::string>());
        const std::string method = request.at("method").get<std::string>();
        return jsonrpc::Response(id, execute(method, subject, params)).toString();
    } catch (const RefusedError& refused) {
        return jsonrpc::Response(id,
                                 jsonrpc::Error(refused.code, refused.what(), {{"subject", refused.subject}}))
            .toString();
    } catch (const std::exception&) {
        return jsonrpc::Response(id, jsonrpc::Error(106, "Invalid data")).toString();
    }
}

json StandInServer::execute(const std::string& method, const std::string& subject, const json& params) {
    std::string change;
    json result;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Logged before any check, so refused requests and unknown methods are in the list as
        // well.
        _requests.emplace_back(method, subject);
        const auto found = _nodes.find(subject);
        if (method == "create") {
            // Existence is settled before the method is looked at further, so each branch below
            // except "create" can rely on a valid iterator. An unknown method on a missing node
            // therefore gives 104, not 106.
            if (found != _nodes.end()) throw RefusedError(409, "Node already exists.", subject);
        } else if (found == _nodes.end()) {
            throw RefusedError(104, "NotFound: ", subject);
        }
        if (method == "read") {
            return {{"subject", subject}, {"data", found->second}, {"references", references(subject)}};
        } else if (method == "create" || method == "update") {
            // Replaces the whole value, while "patch" below merges: members it does not name stay,
            // and a null member removes that key.
            _nodes[subject] = params.at("data");
            change = method == "create" ? "creation" : "update";
            result = params;
        } else if (method == "patch") {
            found->second.merge_patch(params.at("data"));
            change = "update";
            result = {{"subject", subject}, {"data", found->second}};
        } else if (method == "delete") {
            // The value is copied into the result first, because erase() invalidates the iterator.
            result = {{"subject", subject}, {"data", found->second}};
            _nodes.erase(found);
            change = "removal";
        } else {
            throw std::invalid_argument("unknown method");
        }
    }
    // Published after the node lock is released and before the reply is returned. Reads have
    // returned earlier and failures have thrown, so neither announces a change.
    publish(subject, change);
    return result;
}

// A top-level node lists its children under its own name, a second-level node its grandchildren
// grouped by child; deeper nodes list nothing.
json StandInServer::references(const std::string& subject) const {
    json refs = json::object();
    // Depth is the number of slashes: 1 for "/cards", 2 for "/cards/c1".
    const auto depth = std::count(subject.begin(), subject.end(), '/');
    if (depth > 2) return refs;
    const std::string prefix = subject + "/";
    // The map is sorted, so all subjects with the prefix lie together from lower_bound on. Reading
    // "/cards" with "/cards/c1" stored gives {"cards": ["c1"]}; reading "/cards/c1" with
    // "/cards/c1/keys/01" stored gives {"keys": ["01"]}. Direct children at depth 2 and anything
    // deeper than a grandchild are skipped.
    for (auto it = _nodes.lower_bound(prefix);
         it != _nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string rest = it->first.substr(prefix.size());
        const auto slash = rest.find('/');
        if (depth == 1 && slash == std::string::npos)
            refs[subject.substr(1)].push_back(rest);
        else if (depth == 2 && slash != std::string::npos && rest.find('/', slash + 1) == std::string::npos)
            refs[rest.substr(0, slash)].push_back(rest.substr(slash + 1));
    }
    return refs;
}
