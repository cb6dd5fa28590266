/*
 * Prepares the folder, then opens the file once for appending through that held folder and closes
 * it again, so an unusable log file raises here, before the log channel needs it.
 */
#include "Corvant/prepareLogFile.h"

#include <unistd.h>

#include <stdexcept>

#include "Corvant/prepareServerFolder.h"
#include "hvutil/OwnFileOpener.h"

using hv::util::system::OwnFileOpener;
using hv::util::system::PathRefusal;

void prepareLogFile(const std::string& path) {
    const auto [folderPath, name] = OwnFileOpener::folderAndName(path);
    const auto folder = prepareServerFolder("log", folderPath);
    PathRefusal refusal;
    const int file = folder.openForAppending(name, refusal);
    if (file < 0) throw std::runtime_error("The log file " + path + " cannot be used: " + refusal.text());
    ::close(file);
}
