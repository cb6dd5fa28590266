/*
 * Converts the CA certificate list and its revision; one certificate that does not convert fails
 * the whole body.
 */
#include "Corvant/tavrel/CACertsData.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const CACertsData& v) {
    j = json{{"revision", v.revision}, {"certificates", v.certificates}};
}

void from_json(const json& j, CACertsData& v) {
    required(j, "revision", v.revision);
    required(j, "certificates", v.certificates);
}

}  // namespace tavrel
