#pragma once

#include <Poco/FileChannel.h>
#include <Poco/Message.h>

#include <cstdint>
#include <mutex>
#include <string>

// Poco's file channel, except that a line it cannot write (no space left, a file size limit, a
// write error) is dropped instead of raised into the work that logged it. The file is then closed,
// so that the next line opens it anew: Poco's stream stays failed once a write failed, and would
// fail every later line too. Before the first line that is written again comes one that says how
// many were dropped.
class DroppingFileChannel : public Poco::FileChannel {
public:
    // The class name under which the logging configuration knows this channel.
    static const std::string className;

    void log(const Poco::Message& message) override;

protected:
    ~DroppingFileChannel() override = default;

private:
    // False, with the file closed, when the message could not be written.
    bool write(const Poco::Message& message);
    // The line that tells of the dropped lines; on a line of its own, even when the failed write
    // left part of a line at the file's end.
    std::string droppedNotice() const;

    std::mutex mutex;
    std::uint64_t dropped = 0;
};
