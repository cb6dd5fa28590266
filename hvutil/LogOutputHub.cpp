/*
 * Prefixes a line with process, thread and hub name, then passes it with its level to the outputs
 * in the order they were appended; filtering by level is left to them.
 */
#include "hvutil/LogOutputHub.h"

#include <pthread.h>
#include <unistd.h>

#include <boost/format.hpp>

namespace hv::util::log {

boost::mutex LogOutputHub::_mutex;

LogOutputHub::LogOutputHub(const std::string& name) : name_(name) {}

void LogOutputHub::appendOutput(const boost::shared_ptr<ILogOutput>& output) { push_back(output); }

void LogOutputHub::writeLine(LogLevel level, const string::Utf8String& line) const {
    if (empty()) {
        return;
    }
    try {
        // Process 42 gives "0042", padded to four decimal digits; the thread follows in
        // hexadecimal.
        const std::string stamp = (boost::format("%04d:0x%x") % ::getpid() % ::pthread_self()).str();
        string::Utf8String stamped("[" + stamp + "]");
        if (!name_.empty()) {
            stamped += string::Utf8String("[" + name_ + "]");
        }
        stamped += line;
        // Taken only after the text is built, so formatting never holds up other hubs.
        boost::mutex::scoped_lock lock(_mutex);
        for (const boost::shared_ptr<ILogOutput>& output : *this) {
            output->writeLine(level, stamped);
        }
    } catch (...) {
        // Logging must never disturb the process that hosts the module.
    }
}

LogOutputHub::operator bool() const { return !empty(); }

}  // namespace hv::util::log
