#pragma once

#include <string>

// Makes the log's folder as prepareServerFolder does, then the log file in it where it is missing,
// readable by the user alone, or checks the one there, as OwnFolder::openForAppending opens it: the
// log channel opens the file by its path afterwards, and must find the user's own. Raises
// std::runtime_error naming the folder or the file and the reason otherwise.
void prepareLogFile(const std::string& path);
