#pragma once

#include <string>

// True when the subject parses as a Unix-style path; otherwise raises jsonrpc::RequestError
// "Invalid params" with data "invalid subject: " and the subject, and a null id.
bool checkPath(const std::string& subject);
