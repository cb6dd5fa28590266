#pragma once

#include <string>

// The caller that the log outputs of these tests name on standard error.
inline const std::string kTestProgram = "hvutil_tests";
