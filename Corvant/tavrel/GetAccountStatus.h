#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// The counters of one account.
class GetAccountStatus : public Request {
public:
    explicit GetAccountStatus(std::string accountId);

    void process(AccountStatus& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
