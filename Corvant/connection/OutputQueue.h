#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace zmqlayer {

// Bytes waiting to leave on a non-blocking socket, in the order queued. Chunks are shared, so that
// a published frame, encoded once, can wait in the queues of all its subscribers at once.
class OutputQueue {
public:
    using Chunk = std::shared_ptr<const std::string>;

    void push(Chunk chunk);
    void push(std::string bytes);

    bool empty() const;
    // The chunks not yet written whole, and their bytes not yet written.
    std::size_t chunkCount() const;
    std::size_t byteCount() const;

    // Writes as much as the socket takes without blocking. False when the connection has failed.
    bool writeTo(int fd);

private:
    std::deque<Chunk> _chunks;
    std::size_t _writtenOfFirst = 0;
    std::size_t _bytes = 0;
};

}  // namespace zmqlayer
