#pragma once

#include <map>
#include <string>

#include "Corvant/store/LDB.h"

// Every key of the store with its value, for comparing a whole store at once.
inline std::map<std::string, std::string> storeContents(const LDB& ldb) {
    std::map<std::string, std::string> contents;
    const auto keys = ldb.listKeysStarting("");
    for (const std::string& key : *keys) ldb.Read(key, contents[key]);
    return contents;
}

// An in-memory store holding exactly the given keys and values (ancestors added as Write does).
inline void fillStore(LDB& ldb, const std::map<std::string, std::string>& nodes) {
    for (const auto& [key, value] : nodes) ldb.Write(key, value);
}
