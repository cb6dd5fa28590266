#pragma once

#include <optional>
#include <string>

// Makes the store's folder with its missing parents, and checks that this process may make files in
// it. LevelDB makes only the last folder itself, goes on when it cannot, and then tells no more than
// that its LOCK file is missing; this tells the cause in the system's words. Nothing when the folder
// is ready, otherwise "The store folder <path> cannot be made: <reason>" or "The store folder <path>
// cannot be written: <reason>".
std::optional<std::string> prepareStoreFolder(const std::string& path);
