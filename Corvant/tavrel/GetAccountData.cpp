/*
 * Builds the GET for one account-data transaction, on the path AuthDataTransaction posts to plus
 * the transaction id, and parses its answer.
 */
#include "Corvant/tavrel/GetAccountData.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

GetAccountData::GetAccountData(std::string accountId, std::string transactionId)
    : Request("GET", "/Quillora/accounts/" + encodePathSegment(accountId) + "/" +
                         encodePathSegment(pathElement(TransactionKind::AccountData)) + "/" +
                         encodePathSegment(transactionId)) {}

void GetAccountData::process(AccountData& response, std::ostringstream& answerBody) {
    // Throws if the body is not valid JSON.
    readAnswer(response, answerBody);
}

}  // namespace tavrel
