#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The signature request nodes a sign transaction names. A transaction may only name requests of
// its own card ("<card>/signatures/<digits>", the card itself being "/cards/<name>"): any other
// path would let a local writer have an arbitrary node read out and overwritten.
class SignReferences {
public:
    explicit SignReferences(const nlohmann::json& transaction);

    // The paths that passed the check, in entry order.
    const std::vector<std::string>& paths() const { return passed; }
    // True when the transaction has a card, a non-empty "signatures" list and every entry passed.
    bool complete() const { return allPassed; }

private:
    std::vector<std::string> passed;
    bool allPassed = true;
};
