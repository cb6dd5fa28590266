/*
 * Fetches an account's counters; the constructor sets no authorization, so that header is absent
 * unless the caller adds it.
 */
#include "Corvant/tavrel/GetAccountStatus.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

GetAccountStatus::GetAccountStatus(std::string accountId)
    : Request("GET", "/Quillora/accounts/" + encodePathSegment(accountId) + "/account-status") {}

void GetAccountStatus::process(AccountStatus& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
