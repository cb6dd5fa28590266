// Output arrays of no elements that end at a page the process may not read.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "OutputArrayCases.h"

namespace {

// Two pages, the second of which faults on any access; end() is its first byte.
class GuardPage {
public:
    GuardPage()
        : _pageSize(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          _pages(::mmap(nullptr, 2 * _pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        EXPECT_NE(MAP_FAILED, _pages);
        EXPECT_EQ(0, ::mprotect(end(), _pageSize, PROT_NONE));
    }
    ~GuardPage() { ::munmap(_pages, 2 * _pageSize); }
    GuardPage(const GuardPage&) = delete;
    GuardPage& operator=(const GuardPage&) = delete;

    void* end() const { return static_cast<char*>(_pages) + _pageSize; }

private:
    std::size_t _pageSize;
    void* _pages;
};

}  // namespace

TEST(OutputArrays, NoExportReadsAnArrayOfNoElementsThatEndsAtAGuardPage) {
    const GuardPage guard;
    outputarrays::expectNothingReadAt(guard.end());
}
