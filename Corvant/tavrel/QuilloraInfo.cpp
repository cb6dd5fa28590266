/*
 * Converts the service information to and from JSON; every member is required, so an answer
 * lacking one fails as a whole.
 */
#include "Corvant/tavrel/QuilloraInfo.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const QuilloraInfo& v) {
    j = json{{"name", v.name},
             {"version", v.version},
             {"caCertificatesRevision", v.caCertificatesRevision},
             {"caCertificatesPath", v.caCertificatesPath},
             {"maxHashCount", v.maxHashCount}};
}

void from_json(const json& j, QuilloraInfo& v) {
    required(j, "name", v.name);
    required(j, "version", v.version);
    required(j, "caCertificatesRevision", v.caCertificatesRevision);
    required(j, "caCertificatesPath", v.caCertificatesPath);
    // Read through readU64: 100.0 gives 100, while the string "100" throws.
    required(j, "maxHashCount", v.maxHashCount);
}

}  // namespace tavrel
