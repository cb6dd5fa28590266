#include "Corvant/RunFile.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void fail(const std::string& step, const std::string& path) {
    throw Poco::FileException(Poco::format("Cannot %s the run file %s", step, path),
                              Poco::Error::getMessage(errno));
}
}  // namespace

RunFile::RunFile(const Poco::Path& directory) : _path(Poco::Path(directory).makeDirectory(), "run.toml") {}

std::string RunFile::path() const { return _path.toString(); }

std::string RunFile::temporaryPath() const { return path() + "_tmp"; }

std::string RunFile::content(const std::string& pid, int requestPort, int publisherPort) {
    return Poco::format(
        "[server]\npid = %s\nip = \"127.0.0.1\"\nport = %d\n\n[publisher]\nip = \"127.0.0.1\"\nport = %d\n",
        pid, requestPort, publisherPort);
}

void RunFile::write(const std::string& text) const {
    bool renamed = false;
    try {
        writeTemporary(text);
        Poco::File(temporaryPath()).renameTo(path());
        renamed = true;
        syncDirectory();
    } catch (...) {
        std::remove((renamed ? path() : temporaryPath()).c_str());
        throw;
    }
}

void RunFile::writeTemporary(const std::string& text) const {
    const std::string temporary = temporaryPath();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "w"));
    if (!file) fail("create", temporary);
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) fail("write", temporary);
    if (std::fflush(file.get()) != 0) fail("flush", temporary);
    // On disk before the rename: a crash must never leave a run file that is empty or cut short.
    if (::fsync(::fileno(file.get())) != 0) fail("sync", temporary);
    if (std::fclose(file.release()) != 0) fail("close", temporary);
}

void RunFile::syncDirectory() const {
    // The rename reaches the disk with the directory that holds the name.
    const int directory = ::open(_path.parent().toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = directory >= 0 && ::fsync(directory) == 0;
    const int error = errno;
    if (directory >= 0) ::close(directory);
    errno = error;
    if (!synced) fail("sync the directory of", path());
}
