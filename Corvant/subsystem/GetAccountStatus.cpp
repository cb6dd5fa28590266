/*
 * Fetches an account's status from a path that is fixed except for the encoded account id, and
 * reads it into AccountStatus.
 */
#include "Corvant/subsystem/GetAccountStatus.h"

#include "Corvant/subsystem/PathSegment.h"

namespace tavrel {

GetAccountStatus::GetAccountStatus(std::string accountId)
    : Request("GET", "/Quillora/accounts/" + encodePathSegment(accountId) + "/account-status") {}

void GetAccountStatus::process(AccountStatus& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
