/*
 * Converts a transaction report to and from JSON, its state through the enumeration's integer
 * conversion and its entries through the SignResp pair. Reading assigns member by member, so an
 * exception midway leaves the target partly filled.
 */
#include "Corvant/tavrel/SignsData.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const SignsData& v) {
    j = json{{"id", v.id}, {"state", v.state}};
    writeIfSet(j, "signatures", v.signatures);
    writeIfSet(j, "errorCode", v.errorCode);
    writeIfSet(j, "errorDescription", v.errorDescription);
    writeIfSet(j, "description", v.description);
}

void from_json(const json& j, SignsData& v) {
    required(j, "id", v.id);
    required(j, "state", v.state);
    tolerant(j, "signatures", v.signatures);
    ifPresent(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "description", v.description);
}

}  // namespace tavrel
