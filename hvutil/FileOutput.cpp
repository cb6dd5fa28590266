#include "hvutil/FileOutput.h"

#include <sys/time.h>

#include <boost/format.hpp>
#include <ctime>

#include "hvutil/LogUtils.h"

namespace hv::util::log {

FileOutput::FileOutput(const boost::shared_ptr<LoggerConfig>& config) : level_(config->getLevel()) {
    const string::MultiString& parameters = config->getParameters();
    if (!parameters.empty()) {
        file_.open(parameters.front().toUtf8().c_str(), std::ios::out | std::ios::app);
    }
}

void FileOutput::writeLine(LogLevel level, const string::Utf8String& line) const {
    if (level > level_ || !file_.is_open()) {
        return;
    }
    try {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        file_ << "["
              << boost::format("%d/%d/%d %02d:%02d:%02d.%03d") % (local.tm_year + 1900) % (local.tm_mon + 1) %
                     local.tm_mday % local.tm_hour % local.tm_min % local.tm_sec % (now.tv_usec / 1000)
              << "]";
        if (const char* tag = LogUtils::Level2Str(level)) {
            file_ << "[" << tag << "]";
        }
        file_ << line.data() << "\n";
        file_.flush();
    } catch (...) {
        // A log line that cannot be written is dropped.
    }
}

FileOutput::operator bool() const { return file_.is_open(); }

}  // namespace hv::util::log
