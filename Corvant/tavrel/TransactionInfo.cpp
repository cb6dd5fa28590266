/*
 * Leaves both arguments untouched, so a default-constructed json stays null.
 */
#include "Corvant/tavrel/TransactionInfo.h"

namespace tavrel {

void to_json(nlohmann::json&, const TransactionInfo&) {}
void from_json(const nlohmann::json&, TransactionInfo&) {}

}  // namespace tavrel
