/*
 * Fetches the service-wide CA certificates from a fixed path, without any account id.
 */
#include "Corvant/tavrel/GetCACerts.h"

#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

GetCACerts::GetCACerts() : Request("GET", "/Quillora/tua/ca-certificates") {}

void GetCACerts::process(CACertsData& response, std::ostringstream& answerBody) {
    readAnswer(response, answerBody);
}

}  // namespace tavrel
