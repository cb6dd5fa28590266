#pragma once

#include <Poco/Path.h>

#include <string>

// The run file that tells other processes where the server answers: "run.toml" in a directory,
// written under the name followed by "_tmp" and then renamed into place, so a reader never sees
// a partial file.
class RunFile {
public:
    // directory: where the run file goes; it must exist.
    explicit RunFile(const Poco::Path& directory);

    std::string path() const;
    std::string temporaryPath() const;

    // The file's text: the server table with pid, ip and port, and the publisher table.
    static std::string content(const std::string& pid, int requestPort, int publisherPort);

    // Writes the text into the temporary file, syncs it to disk and renames it to the run-file
    // path, replacing an older run file, then syncs the directory so that the rename is on disk too.
    // When any of these steps fails, neither the temporary file nor a run file of this text is left,
    // and Poco::FileException is raised.
    void write(const std::string& text) const;

private:
    void writeTemporary(const std::string& text) const;
    void syncDirectory() const;

    Poco::Path _path;
};
