#pragma once

#include <ostream>
#include <string>

#include "DemoRoad.h"

// The rest of the road, printed as it happens: 5. pkcs11-tool lists the slot and signs the document
// through the module with PKCS#1 v1.5 and PSS, openssl verifies each signature against the card's
// certificate, no request node is left; 6. the server stops. True when every step succeeded; a
// failure is reported on standard error.
bool walkTheRoad(DemoRoad& demo, const std::string& document, std::ostream& out);
