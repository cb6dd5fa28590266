#include "RepoClient/RunFile.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml.hpp>

namespace {

// toml11 aborts or runs out of memory when handed a directory, so only regular files are parsed.
std::optional<toml::value> parseRunFile() {
    try {
        const std::string fileName = RunFile::path().toString();
        if (!std::filesystem::is_regular_file(fileName)) return std::nullopt;
        std::ifstream stream(fileName, std::ios::binary);
        if (!stream) return std::nullopt;
        return toml::parse(stream, fileName);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string RunFile::getEnv(const std::string& name) { return Poco::Environment::get(name); }

Poco::Path RunFile::path() {
    Poco::Path file(getEnv("HOME"));
    file.makeDirectory();
    file.append(Poco::Path(".local/share/quillora/run.toml", Poco::Path::PATH_UNIX));
    return file;
}

bool RunFile::exists() {
    try {
        return Poco::File(path()).exists();
    } catch (...) {
        return false;
    }
}

bool RunFile::readPorts(int& requestPort, int& publisherPort) {
    const auto document = parseRunFile();
    if (!document) return false;
    try {
        requestPort = static_cast<int>(toml::find<toml::integer>(*document, "server", "port"));
        publisherPort = static_cast<int>(toml::find<toml::integer>(*document, "publisher", "port"));
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> RunFile::serverPid() {
    const auto document = parseRunFile();
    if (!document) return std::nullopt;
    try {
        const auto& server = toml::find(*document, "server");
        if (!server.is_table() || server.as_table().count("pid") == 0) return std::string();
        std::ostringstream text;
        text << server.as_table().at("pid");
        return text.str();
    } catch (...) {
        return std::nullopt;
    }
}
