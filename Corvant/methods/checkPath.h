#pragma once

#include <cstddef>
#include <string>

// Every node above a subject is stored with it, so a subject's depth and length bound what one
// request can make the store write.
constexpr std::size_t maxSubjectComponents = 64;
constexpr std::size_t maxSubjectBytes = 4096;

// True when the subject has at most maxSubjectComponents names (empty ones between slashes do not
// count), at most maxSubjectBytes bytes, and parses as a Unix-style path; otherwise raises
// jsonrpc::RequestError "Invalid params" with data "invalid subject: " and the subject, and a null id.
bool checkPath(const std::string& subject);
