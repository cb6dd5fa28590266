/*
 * Converts AccountData to and from JSON with the helpers from JsonMembers.h. The helper named for
 * a member in from_json decides how it is read, so swapping one for another changes which answers
 * are accepted.
 */
#include "Corvant/tavrel/AccountData.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const AccountData& v) {
    // id and state are written unconditionally; every other member goes through writeIfSet.
    j = json{{"id", v.id}, {"state", v.state}};
    writeIfSet(j, "errorCode", v.errorCode);
    writeIfSet(j, "errorDescription", v.errorDescription);
    writeIfSet(j, "description", v.description);
    writeIfSet(j, "creationTime", v.creationTime);
    writeIfSet(j, "lastModificationTime", v.lastModificationTime);
    writeIfSet(j, "caCertificatesRevision", v.caCertificatesRevision);
    writeIfSet(j, "label", v.label);
    writeIfSet(j, "accountID", v.accountID);
    writeIfSet(j, "supportedAlgorithms", v.supportedAlgorithms);
    writeIfSet(j, "changeCounter", v.changeCounter);
    writeIfSet(j, "certificates", v.certificates);
}

void from_json(const json& j, AccountData& v) {
    required(j, "id", v.id);
    required(j, "state", v.state);
    // The error members and the description share ifPresent, and the remaining optional members
    // use tolerant; put a new member in the group whose treatment of malformed values it needs.
    ifPresent(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "description", v.description);
    tolerant(j, "creationTime", v.creationTime);
    tolerant(j, "lastModificationTime", v.lastModificationTime);
    tolerant(j, "caCertificatesRevision", v.caCertificatesRevision);
    tolerant(j, "label", v.label);
    tolerant(j, "accountID", v.accountID);
    tolerant(j, "supportedAlgorithms", v.supportedAlgorithms);
    tolerant(j, "changeCounter", v.changeCounter);
    tolerant(j, "certificates", v.certificates);
}

}  // namespace tavrel
