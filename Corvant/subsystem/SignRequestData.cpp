/*
 * Converts the body of a signature request to and from JSON.
 */
#include "Corvant/subsystem/SignRequestData.h"

#include "Corvant/subsystem/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const SignRequestData& v) {
    // signatures is written even when the list is empty, as [].
    j = json{{"signatures", v.signatures}};
    writeIfSet(j, "description", v.description);
}

void from_json(const json& j, SignRequestData& v) {
    tolerant(j, "description", v.description);
    required(j, "signatures", v.signatures);
}

}  // namespace tavrel
