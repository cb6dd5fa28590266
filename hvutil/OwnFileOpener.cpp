/*
 * Splits a path at its last slash, has OwnFolder check the folder, then opens the name relative to
 * it.
 */
#include "hvutil/OwnFileOpener.h"

namespace hv::util::system {

std::pair<std::string, std::string> OwnFileOpener::folderAndName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "/x.log" needs the special case: substr(0, 0) would give an empty folder instead of "/".
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int OwnFileOpener::openForAppending(const std::string& path, PathRefusal& refusal) {
    const auto [folderPath, name] = folderAndName(path);
    if (name.empty()) {
        refusal = {path, "names no file", 0};
        return -1;
    }
    // A missing folder is refused, not created.
    const OwnFolder folder(folderPath, OwnFolder::Entries::SharedWhenSticky, OwnFolder::Missing::Refused);
    if (!folder) {
        refusal = folder.refusal();
        return -1;
    }
    return folder.openForAppending(name, refusal);
}

}  // namespace hv::util::system
