#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// Opens a signature transaction; `body` is the JSON text of a SignRequestData.
class AuthSignTransaction : public Request {
public:
    AuthSignTransaction(std::string accountId, std::string authorization, std::string body);

    void process(SignTransaction& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
