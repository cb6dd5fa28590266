/*
 * Fetches the current state of one account-data transaction; the path is fixed at construction, so
 * each transaction needs its own object.
 */
#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// Polls an account-data transaction.
class GetAccountData : public Request {
public:
    GetAccountData(std::string accountId, std::string transactionId);

    void process(AccountData& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
