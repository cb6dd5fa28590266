#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class Companion;

// Nodes a test puts into a running server through the companion, removed again, newest first, when
// the object ends, so a server shared by several tests starts each one from the same tree.
class SeededNodes {
public:
    explicit SeededNodes(Companion& companion);
    ~SeededNodes();
    SeededNodes(const SeededNodes&) = delete;
    SeededNodes& operator=(const SeededNodes&) = delete;

    // Creates the node; raises std::runtime_error when the server does not create it.
    void add(const std::string& subject, const nlohmann::json& data);

private:
    Companion& _companion;
    std::vector<std::string> _subjects;
};
