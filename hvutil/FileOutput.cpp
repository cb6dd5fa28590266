#include "hvutil/FileOutput.h"

#include <sys/time.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "hvutil/LogUtils.h"
#include "hvutil/OwnFileOpener.h"

namespace hv::util::log {

namespace {

void writeAll(int file, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(file, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        written += static_cast<std::size_t>(count);
    }
}

// Writes the line to standard error unless this process has written the same line before: a program
// may configure its log again and again in its life.
void tellOnce(const std::string& line) {
    static std::mutex toldLock;
    static std::set<std::string> told;
    {
        const std::lock_guard<std::mutex> lock(toldLock);
        if (!told.insert(line).second) return;
    }
    std::fputs(line.c_str(), stderr);
}

}  // namespace

FileOutput::FileOutput(const boost::shared_ptr<LoggerConfig>& config, const std::string& program)
    : level_(config->getLevel()) {
    const string::MultiString& parameters = config->getParameters();
    if (parameters.empty()) {
        return;
    }
    const std::string path = parameters.front().toUtf8().c_str();
    system::PathRefusal refusal;
    file_ = system::OwnFileOpener::openForAppending(path, refusal);
    if (file_ < 0) {
        // The program has no other place to say why its user gets no log.
        tellOnce(program + ": the log file " + path + " is refused: " + refusal.text() + "\n");
    }
}

FileOutput::~FileOutput() {
    if (file_ >= 0) {
        ::close(file_);
    }
}

void FileOutput::writeLine(LogLevel level, const string::Utf8String& line) const {
    if (level > level_ || file_ < 0) {
        return;
    }
    try {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        std::string text =
            (boost::format("[%d/%d/%d %02d:%02d:%02d.%03d]") % (local.tm_year + 1900) % (local.tm_mon + 1) %
             local.tm_mday % local.tm_hour % local.tm_min % local.tm_sec % (now.tv_usec / 1000))
                .str();
        if (const char* tag = LogUtils::Level2Str(level)) {
            text += std::string("[") + tag + "]";
        }
        text += line.data();
        text += "\n";
        writeAll(file_, text);
    } catch (...) {
        // A log line that cannot be written is dropped.
    }
}

FileOutput::operator bool() const { return file_ >= 0; }

}  // namespace hv::util::log
