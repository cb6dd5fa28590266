#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// Removes a transaction of either kind; its answer body is never read.
class DeleteTransaction : public Request {
public:
    DeleteTransaction(std::string accountId, TransactionKind kind, std::string transactionId);

    void process(TransactionInfo& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
