#pragma once

#include <string>

// Whether `text` starts with `prefix`.
bool beginsWith(const std::string& text, const std::string& prefix);
