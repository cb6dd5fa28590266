/*
 * Asks for the service's root path, which names no account, and reads the answer into
 * QuilloraInfo.
 */
#include "Corvant/subsystem/GetServiceInfo.h"

#include "Corvant/subsystem/PathSegment.h"

namespace tavrel {

GetServiceInfo::GetServiceInfo() : Request("GET", "/Quillora/") {}

void GetServiceInfo::process(QuilloraInfo& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
