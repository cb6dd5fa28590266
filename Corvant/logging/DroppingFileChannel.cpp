/*
 * Wraps Poco's file logging so that a failed write costs the line, not the caller. Each message
 * passes through log, which first writes the notice of earlier losses if the count is above zero,
 * then the message itself. The mutex covers the count and both writes, so no other line slips in
 * between notice and message.
 */
#include "Corvant/logging/DroppingFileChannel.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

bool endsInsideLine(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    char last = '\n';
    const off_t size = ::lseek(file, 0, SEEK_END);
    // An empty file or a failed seek gives a size of 0 or -1 and counts as ending on a full line.
    const bool inside = size > 0 && ::pread(file, &last, 1, size - 1) == 1 && last != '\n';
    ::close(file);
    return inside;
}

}  // namespace

const std::string DroppingFileChannel::className = "DroppingFileChannel";

void DroppingFileChannel::log(const Poco::Message& message) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (dropped > 0) {
        // The notice copies all but the text from the message. If it fails, the message is not
        // tried and joins the count: 3 dropped lines become 4, and the next call tries the notice
        // again.
        if (!write(Poco::Message(message, droppedNotice()))) {
            ++dropped;
            return;
        }
        dropped = 0;
    }
    if (!write(message)) ++dropped;
}

bool DroppingFileChannel::write(const Poco::Message& message) {
    try {
        FileChannel::log(message);
        return true;
    } catch (...) {
        close();
        return false;
    }
}

std::string DroppingFileChannel::droppedNotice() const {
    return std::string(endsInsideLine(path()) ? "\n" : "") +
           "[Corvant] Log lines dropped because they could not be written: " + std::to_string(dropped);
}
