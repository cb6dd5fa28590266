/*
 * Converts an account's counters to and from JSON. Both counters must be present and numeric, or
 * reading throws; a missing or malformed below-limit list only leaves that member empty.
 */
#include "Corvant/tavrel/AccountStatus.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const AccountStatus& v) {
    j = json{{"changeCounter", v.changeCounter}, {"caCertificatesRevision", v.caCertificatesRevision}};
    writeIfSet(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void from_json(const json& j, AccountStatus& v) {
    required(j, "changeCounter", v.changeCounter);
    required(j, "caCertificatesRevision", v.caCertificatesRevision);
    tolerant(j, "useCountBelowLimit", v.useCountBelowLimit);
}

}  // namespace tavrel
