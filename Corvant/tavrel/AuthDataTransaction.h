#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// Opens an account-data transaction with a one-time token.
class AuthDataTransaction : public Request {
public:
    AuthDataTransaction(const std::string& accountId, const std::string& token);

    void process(DataTransaction& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
