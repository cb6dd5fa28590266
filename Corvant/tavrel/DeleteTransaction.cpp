/*
 * Builds the DELETE for one transaction, its kind choosing the path element.
 */
#include "Corvant/tavrel/DeleteTransaction.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

DeleteTransaction::DeleteTransaction(std::string accountId, TransactionKind kind, std::string transactionId)
    : Request("DELETE", "/Quillora/accounts/" + encodePathSegment(accountId) + "/" +
                            encodePathSegment(pathElement(kind)) + "/" + encodePathSegment(transactionId)) {}

// Leaves the response untouched, so an empty or non-JSON answer cannot fail here.
void DeleteTransaction::process(TransactionInfo&, std::ostringstream&) {}

}  // namespace tavrel
