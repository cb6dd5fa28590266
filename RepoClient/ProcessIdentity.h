#pragma once

#include <string>

// Display name of the running application with the given process id, or null when the platform
// has none. The desktop shell of this build keeps no such registry, so the answer is always null.
const char* appkit_appName(unsigned int pid);

// How the client names the process it runs in when it places a signature request.
class ProcessIdentity {
public:
    // The application's display name, else the executable's absolute path, else the fixed text
    // "get_calling_process_name_A".
    static std::string name();

    // Always 0: the request carries no process id.
    static unsigned int pid();

private:
    static std::string executablePath();
};
