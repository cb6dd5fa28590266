/*
 * Makes or checks the folder, tests that this process may write in it, and returns it still held,
 * so the caller can open files through it.
 */
#include "Corvant/prepareServerFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

using hv::util::system::OwnFolder;

OwnFolder prepareServerFolder(const std::string& role, const std::string& path) {
    const std::string folder = "The " + role + " folder " + path;
    OwnFolder held(path, OwnFolder::Entries::TheUsersAlone, OwnFolder::Missing::Made);
    if (!held) {
        // An error number other than 0 means a part could not be made or reached; 0 means that a
        // part broke the ownership rule.
        const auto& refusal = held.refusal();
        throw std::runtime_error(folder + (refusal.error != 0 ? " cannot be made: " : " cannot be used: ") +
                                 refusal.text());
    }
    // As this process's effective user, the one that writes in it.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw std::runtime_error(folder + " cannot be written: " + std::strerror(errno));
    return held;
}
