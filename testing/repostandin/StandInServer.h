#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <zmq.hpp>

#include "Protocol/ReplyServer.h"

class TempHome;

// A small stand-in for the repository server: answers "create", "read", "update", "patch" and
// "delete" from an in-memory node map on a free loopback request port and publishes a "changed"
// frame for every change on a free loopback publish port. Error replies carry the server's codes
// (104 for a missing node, 409 for an existing one).
class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int requestPort() const;
    int publisherPort() const;
    // Writes the run file for this server, naming the calling process as the server.
    void writeRunFile(const TempHome& home) const;

    // Direct access for test set-up: `put` stores silently, `patch` merges and publishes "update".
    void put(const std::string& subject, const nlohmann::json& data);
    void patch(const std::string& subject, const nlohmann::json& data);
    bool exists(const std::string& subject) const;
    nlohmann::json node(const std::string& subject) const;

    void publish(const std::string& subject, const std::string& typeOfChange);
    void publishRaw(const std::string& frame);
    void publishParts(const std::vector<std::string>& parts);
    // Announces the server's stop as the real one does.
    void publishShutdown();

    // (method, subject) of every request answered so far.
    std::vector<std::pair<std::string, std::string>> requests() const;

private:
    std::string answer(const std::string& requestText);
    nlohmann::json execute(const std::string& method, const std::string& subject,
                           const nlohmann::json& params);
    nlohmann::json references(const std::string& subject) const;

    mutable std::mutex _mutex;
    std::map<std::string, nlohmann::json> _nodes;
    std::vector<std::pair<std::string, std::string>> _requests;
    std::mutex _publishMutex;
    zmq::socket_t _publisher;
    int _publisherPort = 0;
    zmqlayer::ReplyServer _replies;
    std::thread _thread;
};
