#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The texts as C strings for execve's argument or environment list, ended by a null pointer; valid
// while the texts are neither changed nor moved.
std::vector<char*> pointersTo(std::vector<std::string>& texts);

}  // namespace testsupport
