/*
 * Declares a request that takes no account id; its answer type holds a revision together with the
 * certificates.
 */
#pragma once

#include <sstream>
#include <string>

#include "Corvant/subsystem/Request.h"
#include "Corvant/subsystem/TavrelTypes.h"

namespace tavrel {

// The service's CA certificates.
class GetCACerts : public Request {
public:
    GetCACerts();

    void process(CACertsData& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
