/*
 * Fetches the current state of one signature transaction, which the account and transaction ids
 * given at construction select.
 */
#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// Polls a signature transaction.
class GetSignatures : public Request {
public:
    GetSignatures(std::string accountId, std::string transactionId);

    void process(SignsData& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
