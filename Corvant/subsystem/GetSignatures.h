/*
 * Declares the request for one transaction of one account; its answer type carries a state, with
 * signatures as an optional part.
 */
#pragma once

#include <sstream>
#include <string>

#include "Corvant/subsystem/Request.h"
#include "Corvant/subsystem/TavrelTypes.h"

namespace tavrel {

// Polls a signature transaction.
class GetSignatures : public Request {
public:
    GetSignatures(std::string accountId, std::string transactionId);

    void process(SignsData& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
