/*
 * Builds the GET for one signature transaction, on the path AuthSignTransaction posts to plus the
 * transaction id, and parses the answer.
 */
#include "Corvant/tavrel/GetSignatures.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

GetSignatures::GetSignatures(std::string accountId, std::string transactionId)
    : Request("GET", "/Quillora/accounts/" + encodePathSegment(accountId) + "/sign-transactions/" +
                         encodePathSegment(transactionId)) {}

void GetSignatures::process(SignsData& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
