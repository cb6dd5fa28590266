/*
 * Posts a ready-made JSON body to an account's sign-transactions path and parses the answer.
 */
#include "Corvant/tavrel/AuthSignTransaction.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

AuthSignTransaction::AuthSignTransaction(std::string accountId, std::string authorization, std::string body)
    : Request("POST", "/Quillora/accounts/" + encodePathSegment(accountId) + "/sign-transactions") {
    // The authorization value goes out unchanged; AuthDataTransaction adds its scheme prefix
    // itself.
    this->authorization = std::move(authorization);
    this->body = std::move(body);
}

void AuthSignTransaction::process(SignTransaction& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
