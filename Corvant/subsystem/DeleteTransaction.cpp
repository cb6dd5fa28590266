/*
 * Builds the DELETE request for one transaction of an account.
 */
#include "Corvant/subsystem/DeleteTransaction.h"

#include "Corvant/subsystem/PathSegment.h"

namespace tavrel {

// The kind picks the collection: Sign gives
// /Quillora/accounts/<accountId>/sign-transactions/<transactionId>.
DeleteTransaction::DeleteTransaction(std::string accountId, TransactionKind kind, std::string transactionId)
    : Request("DELETE", "/Quillora/accounts/" + encodePathSegment(accountId) + "/" +
                            encodePathSegment(pathElement(kind)) + "/" + encodePathSegment(transactionId)) {}

// The answer body is not read.
void DeleteTransaction::process(TransactionInfo&, std::ostringstream&) {}

}  // namespace tavrel
