/*
 * Builds the POST that opens an account-data transaction and reads back its id. The constructor
 * sets no body, so doRequest sends "{}" unless the caller supplies one.
 */
#include "Corvant/tavrel/AuthDataTransaction.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

AuthDataTransaction::AuthDataTransaction(const std::string& accountId, const std::string& token)
    : Request("POST", "/Quillora/accounts/" + encodePathSegment(accountId) + "/" +
                          encodePathSegment(pathElement(TransactionKind::AccountData))) {
    authorization = "OTT " + token;
}

void AuthDataTransaction::process(DataTransaction& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
