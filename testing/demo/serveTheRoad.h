#pragma once

#include <ostream>
#include <string>

#include "DemoRoad.h"

// Keeps the road up for programs of another terminal: writes the document to sign into the road's
// HOME and prints the module's path, the line "HOME=<folder>" and commands of Debian's PKCS#11
// programs that run as printed, each with that HOME, then waits. Returns only when the server
// ends by itself (false); SIGINT, SIGTERM or SIGHUP ends the program with everything it started.
bool serveTheRoad(DemoRoad& demo, const std::string& document, std::ostream& out);
