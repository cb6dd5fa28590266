/*
 * Publishes the server's pid and ports by replacing run.toml atomically. The constructor takes
 * hold of the folder; write then stages the text, renames it and syncs the folder, all relative to
 * the held descriptor, so a folder moved or replaced at that path meanwhile does not redirect the
 * files. Errors leave through fail, which reads errno, so cleanup must keep errno intact before
 * calling it.
 */
#include "Corvant/RunFile.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "Corvant/prepareServerFolder.h"

namespace {
const std::string fileName = "run.toml";
const std::string temporaryName = fileName + "_tmp";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void fail(const std::string& step, const std::string& path) {
    throw Poco::FileException(Poco::format("Cannot %s the run file %s", step, path),
                              Poco::Error::getMessage(errno));
}
}  // namespace

// _path is declared before _folder, and so is ready when _folder's initializer takes its parent;
// swapping the two members would read an unbuilt path.
RunFile::RunFile(const Poco::Path& directory)
    : _path(Poco::Path(directory).makeDirectory(), fileName),
      _folder(prepareServerFolder("run file", _path.parent().toString())) {}

std::string RunFile::path() const { return _path.toString(); }

std::string RunFile::temporaryPath() const { return path() + "_tmp"; }

std::string RunFile::content(const std::string& pid, int requestPort, int publisherPort) {
    return Poco::format(
        "[server]\npid = %s\nip = \"127.0.0.1\"\nport = %d\n\n[publisher]\nip = \"127.0.0.1\"\nport = %d\n",
        pid, requestPort, publisherPort);
}

void RunFile::write(const std::string& text) const {
    // Tells the handler which name holds the new text. If the folder sync fails, that is already
    // run.toml; before the rename it is run.toml_tmp, and an older run.toml stays.
    bool renamed = false;
    try {
        writeTemporary(text);
        if (::renameat(_folder.descriptor(), temporaryName.c_str(), _folder.descriptor(), fileName.c_str()) !=
            0)
            fail("rename the temporary of", path());
        renamed = true;
        syncFolder();
    } catch (...) {
        ::unlinkat(_folder.descriptor(), (renamed ? fileName : temporaryName).c_str(), 0);
        throw;
    }
}

void RunFile::writeTemporary(const std::string& text) const {
    const std::string temporary = temporaryPath();
    ::unlinkat(_folder.descriptor(), temporaryName.c_str(), 0);
    // A new file, then, or none: O_EXCL makes no file through a link either.
    const int descriptor = ::openat(_folder.descriptor(), temporaryName.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) fail("create", temporary);
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(descriptor, "w"));
    if (!file) {
        // close may overwrite errno, and fail has to report the fdopen error.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        fail("create", temporary);
    }
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) fail("write", temporary);
    if (std::fflush(file.get()) != 0) fail("flush", temporary);
    // On disk before the rename: a crash must never leave a run file that is empty or cut short.
    if (::fsync(::fileno(file.get())) != 0) fail("sync", temporary);
    // Released first, so that the deleter does not close the stream a second time; a close error
    // would go unseen in the deleter.
    if (std::fclose(file.release()) != 0) fail("close", temporary);
}

void RunFile::syncFolder() const {
    // The rename reaches the disk with the folder that holds the name.
    const int folder = ::openat(_folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    const int error = errno;
    if (folder >= 0) ::close(folder);
    errno = error;
    if (!synced) fail("sync the directory of", path());
}
