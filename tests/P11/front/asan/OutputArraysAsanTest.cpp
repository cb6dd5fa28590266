// Output arrays of no elements one past the end of a heap block, where AddressSanitizer catches any
// read.

#include <gtest/gtest.h>

#include <memory>

#include "OutputArrayCases.h"

TEST(OutputArrays, NoExportReadsAnArrayOfNoElementsAtTheEndOfAHeapBlock) {
    const auto block = std::make_unique<CK_ULONG[]>(1);
    outputarrays::expectNothingReadAt(block.get() + 1);
}
