/*
 * Declares the parameterless request whose answer fills a CACertsData with the list and its
 * revision.
 */
#pragma once

#include <sstream>
#include <string>

#include "Corvant/tavrel/Request.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace tavrel {

// The service's CA certificates.
class GetCACerts : public Request {
public:
    GetCACerts();

    void process(CACertsData& response, std::ostringstream& answerBody);
};

}  // namespace tavrel
