#include <gtest/gtest.h>

#include <vector>

#include "core/secure_wipe.h"

// Only the given range is zeroed; an empty range, as an empty vector gives it, may be null. The
// null case is what the sanitizer build checks.
TEST(SecureWipe, ZeroesExactlyTheRangeAndTakesAnEmptyOne) {
    std::vector<unsigned char> bytes{1, 2, 3, 4, 5};
    secure_wipe(bytes.data() + 1, 3);
    EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 5}), bytes);

    std::vector<unsigned char> empty;
    secure_wipe(empty.data(), empty.size());
    secure_wipe(nullptr, 0);
}
