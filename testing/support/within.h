#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls the condition until it holds; false when the bound passes first. A test's bound only
// catches a hang: the condition is a state that the code under test reaches by itself.
bool within(std::chrono::milliseconds bound, const std::function<bool()>& condition);

}  // namespace testsupport
