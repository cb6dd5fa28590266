#pragma once

#include <string>

namespace tavrel {

// One value made into exactly one path segment: '/', '?', '#', '%', white space and every byte outside
// printable ASCII are percent-encoded, and the dot segments "." and ".." are encoded whole so that
// no resolver folds them into another resource.
std::string encodePathSegment(const std::string& value);

}  // namespace tavrel
