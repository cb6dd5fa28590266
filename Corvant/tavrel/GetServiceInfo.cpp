/*
 * Fetches the service information from the service's root path and parses it into QuilloraInfo.
 */
#include "Corvant/tavrel/GetServiceInfo.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

GetServiceInfo::GetServiceInfo() : Request("GET", "/Quillora/") {}

void GetServiceInfo::process(QuilloraInfo& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
