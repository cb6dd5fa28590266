#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// What a piece of work leaves in the frames it used on the stack, once it has returned: secrets
// must not stay behind there any more than in freed memory.
namespace dead_frames {

// Whether the frames below the caller's, down to the bottom of the stack, hold the bytes. Not
// inlined, so that it runs where the caller's last callee ran; those frames belong to no variable
// any more, so its reads are not instrumented. It calls nothing, which would write over them.
__attribute__((noinline, no_sanitize("address"))) inline bool below(const std::uint8_t* bottom,
                                                                    const std::uint8_t* bytes,
                                                                    std::size_t length) {
    const auto* top = static_cast<const std::uint8_t*>(__builtin_frame_address(0));
    for (const std::uint8_t* at = bottom; at + length <= top; ++at) {
        std::size_t matched = 0;
        while (matched < length && at[matched] == bytes[matched]) {
            ++matched;
        }
        if (matched == length) {
            return true;
        }
    }
    return false;
}

// Runs the work on a thread of its own, whose stack is mapped afresh and so holds nothing but what
// that thread writes, and tells whether the work left the bytes on that stack.
inline bool hold(const std::vector<std::uint8_t>& bytes, const std::function<void()>& work) {
    constexpr std::size_t stackSize = 1 << 20;
    void* const stack =
        mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        ADD_FAILURE() << "no stack mapped: " << std::strerror(errno);
        return false;
    }
    struct Job {
        const std::function<void()>& work;
        const std::uint8_t* bottom;
        const std::uint8_t* bytes;
        std::size_t length;
        bool found;
    } job{work, static_cast<const std::uint8_t*>(stack), bytes.data(), bytes.size(), false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stackSize);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto& job = *static_cast<Job*>(argument);
            job.work();
            job.found = below(job.bottom, job.bytes, job.length);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created == 0) {
        pthread_join(thread, nullptr);
    } else {
        ADD_FAILURE() << "no thread started: " << std::strerror(created);
    }
    munmap(stack, stackSize);
    return job.found;
}

}  // namespace dead_frames
