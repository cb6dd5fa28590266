#pragma once

#include <string>

// The address with the user information of its authority ("user:password@") left out, so that it
// can be logged, stored or handed to other libraries; any other text unchanged.
std::string withoutUserInfo(const std::string& address);
