/*
 * Gathers queued chunks into single sendmsg calls and drops them as the socket takes them. push
 * adds at the back, writeTo consumes from the front, and _writtenOfFirst marks how far into the
 * front chunk the socket has got, so a later call resumes there.
 */
#include "Corvant/connection/OutputQueue.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace zmqlayer {

namespace {
// Chunks handed to one system call: enough for a burst of small frames to leave together.
constexpr std::size_t kChunksPerWrite = 64;
}  // namespace

void OutputQueue::push(Chunk chunk) {
    // An empty chunk alone in the queue would make sendmsg return 0, and writeTo would loop
    // without removing it.
    if (chunk->empty()) return;
    _bytes += chunk->size();
    _chunks.push_back(std::move(chunk));
}

void OutputQueue::push(std::string bytes) { push(std::make_shared<const std::string>(std::move(bytes))); }

bool OutputQueue::empty() const { return _chunks.empty(); }

std::size_t OutputQueue::chunkCount() const { return _chunks.size(); }

std::size_t OutputQueue::byteCount() const { return _bytes; }

bool OutputQueue::writeTo(int fd) {
    while (!_chunks.empty()) {
        iovec pieces[kChunksPerWrite];
        std::size_t count = 0;
        for (auto it = _chunks.begin(); it != _chunks.end() && count < kChunksPerWrite; ++it, ++count) {
            const std::size_t skipped = count == 0 ? _writtenOfFirst : 0;
            pieces[count].iov_base = const_cast<char*>((*it)->data() + skipped);
            pieces[count].iov_len = (*it)->size() - skipped;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A full socket buffer is no failure: what is left waits for the next call.
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        _bytes -= static_cast<std::size_t>(sent);
        // With chunks of 10 and 5 bytes and 12 sent, the first is popped and _writtenOfFirst
        // becomes 2.
        for (std::size_t left = static_cast<std::size_t>(sent); left > 0;) {
            const std::size_t rest = _chunks.front()->size() - _writtenOfFirst;
            if (left < rest) {
                _writtenOfFirst += left;
                break;
            }
            left -= rest;
            _chunks.pop_front();
            _writtenOfFirst = 0;
        }
    }
    return true;
}

}  // namespace zmqlayer
