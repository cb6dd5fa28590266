#pragma once
// Polish texts for the network failures that a user may see in a node's error.

#include <map>
#include <string>

namespace tavrel {

// Exception class name (its name() text) → Polish text.
extern const std::map<std::string, std::string> en2pl;

// The Polish text for an exception name, else the name unchanged.
std::string translateMessage(const char* exceptionName);

}  // namespace tavrel
