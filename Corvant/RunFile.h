#pragma once

#include <Poco/Path.h>

#include <string>

#include "hvutil/OwnFolder.h"

// The run file that tells other processes where the server answers: "run.toml" in a folder of the
// user's own, written under the name followed by "_tmp" and then renamed into place, so a reader
// never sees a partial file.
class RunFile {
public:
    // Makes the folder where the run file goes, where it is missing, and holds it, as
    // prepareServerFolder does; raises std::runtime_error when it is no folder of the user's own.
    explicit RunFile(const Poco::Path& directory);

    std::string path() const;
    std::string temporaryPath() const;

    // The file's text: the server table with pid, ip and port, and the publisher table.
    static std::string content(const std::string& pid, int requestPort, int publisherPort);

    // Writes the text into a new temporary file in the folder held, syncs it to disk and renames it
    // to the run file's name, replacing an older run file, then syncs the folder so that the rename
    // is on disk too. An older temporary file is removed first: whatever stands under its name, a
    // link or another user's file, is never written to or through. When any of these steps fails,
    // neither the temporary file nor a run file of this text is left, and Poco::FileException is
    // raised.
    void write(const std::string& text) const;

private:
    void writeTemporary(const std::string& text) const;
    void syncFolder() const;

    Poco::Path _path;
    // The folder of `_path`, held from the start.
    hv::util::system::OwnFolder _folder;
};
