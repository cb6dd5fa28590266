/*
 * Fetches one account-data transaction and reads the answer into AccountData.
 */
#include "Corvant/subsystem/GetAccountData.h"

#include "Corvant/subsystem/PathSegment.h"

namespace tavrel {

// The path is /Quillora/accounts/<accountId>/account-data-transactions/<transactionId>, with both
// ids passed through encodePathSegment.
GetAccountData::GetAccountData(std::string accountId, std::string transactionId)
    : Request("GET", "/Quillora/accounts/" + encodePathSegment(accountId) + "/" +
                         encodePathSegment(pathElement(TransactionKind::AccountData)) + "/" +
                         encodePathSegment(transactionId)) {}

void GetAccountData::process(AccountData& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
