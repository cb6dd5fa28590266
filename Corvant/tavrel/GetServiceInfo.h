#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// The service's name, version and CA-certificate revision.
class GetServiceInfo : public Request {
public:
    GetServiceInfo();

    void process(QuilloraInfo& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
