/*
 * Creates the store folder first and probes write access second, and words the first step that
 * fails as a sentence for the caller.
 */
#include "Corvant/store/prepareStoreFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

std::optional<std::string> prepareStoreFolder(const std::string& path) {
    const std::string folder = "The store folder " + path;
    std::error_code error;
    // A folder that exists already is no error, and the error_code overload reports a failure here
    // instead of throwing.
    std::filesystem::create_directories(path, error);
    if (error) return folder + " cannot be made: " + error.message();
    // As this process's effective user, the one that writes the store.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return folder + " cannot be written: " + std::strerror(errno);
    return std::nullopt;
}
