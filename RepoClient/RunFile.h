#pragma once

#include <Poco/Path.h>

#include <optional>
#include <string>

// The server's run file at the fixed per-user path "<HOME>/.local/share/quillora/run.toml".
// Everything here touches only the file system and may run on any thread.
class RunFile {
public:
    // Value of an environment variable; raises Poco::NotFoundException when it is unset.
    static std::string getEnv(const std::string& name);

    // The run-file path, with HOME as the leading directories; raises when HOME is unset.
    static Poco::Path path();

    // True when anything exists at the path; false also on any error.
    static bool exists();

    // Reads "server"."port" and "publisher"."port". False when the path is not a regular file, does
    // not parse or lacks either port; the request port may already be set when false is returned.
    static bool readPorts(int& requestPort, int& publisherPort);

    // The server's "pid" value as TOML text (empty when the file has none), or nothing when the run
    // file cannot be read. Used to tell that the server which answered a request is still the one
    // the run file names.
    static std::optional<std::string> serverPid();
};
