/*
 * Locates the server's run file under HOME and reads the two ports and the server's pid out of it.
 * readPorts and serverPid each parse the file afresh through parseRunFile, so nothing is cached
 * and two calls may see different contents. Failures while reading come back as false or an empty
 * optional; getEnv and path let their exceptions out.
 */
#include "RepoClient/RunFile.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <toml.hpp>

namespace {

bool isUtf8(const std::string& text) {
    Poco::UTF8Encoding utf8;
    // The iterator yields -1 for a byte sequence that does not decode, hence the sign test. An
    // empty text has no steps and passes.
    for (Poco::TextIterator it(text, utf8), end(text); it != end; ++it) {
        if (*it < 0) return false;
    }
    return true;
}

// Only a regular file that is UTF-8 throughout, as TOML must be, reaches toml11: handed a directory
// it aborts or runs out of memory, and on a string that is not UTF-8 it reads outside its buffer.
std::optional<toml::value> parseRunFile() {
    try {
        const std::string fileName = RunFile::path().toString();
        if (!std::filesystem::is_regular_file(fileName)) return std::nullopt;
        std::ifstream file(fileName, std::ios::binary);
        if (!file) return std::nullopt;
        std::ostringstream content;
        content << file.rdbuf();
        if (!isUtf8(content.str())) return std::nullopt;
        // Parses the very bytes that were checked, as the file may have changed since it was read.
        std::istringstream text(content.str());
        return toml::parse(text, fileName);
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
        // A missing pid gives an empty text and not nullopt, so a caller that compares two
        // readings can tell a readable file without a pid from an unreadable one.
        if (!server.is_table() || server.as_table().count("pid") == 0) return std::string();
        std::ostringstream text;
        text << server.as_table().at("pid");
        return text.str();
    } catch (...) {
        return std::nullopt;
    }
}
