#pragma once

#include <string>
#include <utility>

#include "hvutil/OwnFolder.h"

namespace hv::util::system {

// Opens a file of the effective user's own for appending, through a path that no other user can
// redirect: its folder is an OwnFolder, whose entries others may add to only when it is sticky, and
// the file in it is opened as OwnFolder::openForAppending opens it.
class OwnFileOpener {
public:
    OwnFileOpener() = delete;

    // The folder of the file at `path` ("." when the path names none), and the file's name: empty
    // when the path ends in "/", which names a folder.
    static std::pair<std::string, std::string> folderAndName(const std::string& path);

    // The open descriptor, closed on exec; -1 when the path leads anywhere else or cannot be
    // opened, with `refusal` saying why.
    static int openForAppending(const std::string& path, PathRefusal& refusal);
};

}  // namespace hv::util::system
