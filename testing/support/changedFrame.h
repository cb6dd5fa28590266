#pragma once

#include <string>

namespace testsupport {

// The frame the publisher sends for a change, as subscribers receive it.
std::string changedFrame(const std::string& subject, const std::string& typeOfChange);

}  // namespace testsupport
