#pragma once

#include <string>

#include "hvutil/OwnFolder.h"

// Makes a folder that the server writes in with its missing parents, readable by the user alone, and
// holds it. It must be one of the user's own, reached through a path that no other user can redirect
// and with entries that no other user can change, since LevelDB and the log channel open their files
// in it by path (OwnFolder), and this process must be able to make files in it. Raises
// std::runtime_error otherwise, naming the folder by its `role`: "The <role> folder <path> cannot be
// made: <part>: <reason>" when a part of the path cannot be made or reached, "... cannot be used:
// <part> <rule>" when a part breaks the rule, and "... cannot be written: <reason>".
hv::util::system::OwnFolder prepareServerFolder(const std::string& role, const std::string& path);
