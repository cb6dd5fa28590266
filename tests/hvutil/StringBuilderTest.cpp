/*
 * Checks the sized character buffers for narrow and wide units: zeroed at the start, stored inside
 * the object when short and outside it when longer, and kept intact by resize, copy and
 * assignment. The tests write units through data() and read them back through toString(), which
 * stops at the first zero unit, so size() and the length of the text can differ.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hvutil/AStringBuilder.h"
#include "hvutil/StringBuilder.h"
#include "hvutil/WStringBuilder.h"

using hv::util::string::AStringBuilder;
using hv::util::string::StringBuilder;
using hv::util::string::WStringBuilder;

namespace {

// Decides by address: the buffer is inside when c_str() points into the sizeof(Builder) bytes of
// the object itself.
template <typename Builder>
bool storedInside(const Builder& builder) {
    const auto* object = reinterpret_cast<const char*>(&builder);
    const auto* buffer = reinterpret_cast<const char*>(builder.c_str());
    return buffer >= object && buffer < object + sizeof(Builder);
}

}  // namespace

TEST(StringBuilder, BufferOfTheChosenSizeStartsZeroed) {
    const StringBuilder large(260);
    EXPECT_EQ("", large.toString());
    EXPECT_EQ(260u, large.size());
    EXPECT_FALSE(large.empty());
    EXPECT_FALSE(storedInside(large));
    // The bound is inclusive, as index 260 is the terminator that follows the 260 units.
    for (std::uint64_t i = 0; i <= 260; ++i) {
        ASSERT_EQ('\0', large.c_str()[i]) << i;
    }

    const StringBuilder none;
    EXPECT_EQ(0u, none.size());
    // Even a size of 0 does not count as empty, so empty() cannot be used to ask whether there is
    // text.
    EXPECT_FALSE(none.empty());
    EXPECT_EQ("", none.toString());

    EXPECT_TRUE(storedInside(StringBuilder(15)));
    EXPECT_FALSE(storedInside(StringBuilder(16)));
    EXPECT_TRUE(storedInside(AStringBuilder(15)));
    // The limit of 15 holds for wide units too, so it counts units and not bytes.
    EXPECT_TRUE(storedInside(WStringBuilder(15)));
    EXPECT_FALSE(storedInside(WStringBuilder(16)));
}

TEST(StringBuilder, ResizeKeepsTheUnitsThatStillFit) {
    StringBuilder builder(3);
    std::memcpy(builder.data(), "abc", 3);
    EXPECT_EQ(20u, builder.resize(20));
    EXPECT_EQ("abc", builder.toString());
    EXPECT_FALSE(storedInside(builder));
    for (std::uint64_t i = 3; i <= 20; ++i) {
        ASSERT_EQ('\0', builder.c_str()[i]) << i;
    }
    // Shrinking cuts the text, here from "abc" to "a", and must set the terminator anew.
    EXPECT_EQ(1u, builder.resize(1));
    EXPECT_EQ("a", builder.toString());

    // A heap buffer that grows again gets zeros, not leftovers, in its new units.
    std::memset(builder.data(), 'z', 1);
    EXPECT_EQ(40u, builder.resize(40));
    EXPECT_EQ("z", builder.toString());
    for (std::uint64_t i = 1; i <= 40; ++i) {
        ASSERT_EQ('\0', builder.c_str()[i]) << i;
    }

    StringBuilder small(2);
    std::memcpy(small.data(), "xy", 2);
    EXPECT_EQ(10u, small.resize(10));
    EXPECT_TRUE(storedInside(small));
    EXPECT_EQ("xy", small.toString());
    EXPECT_EQ(1u, small.resize(1));
    EXPECT_EQ("x", small.toString());
    EXPECT_EQ(1u, small.resize(1));
}

TEST(StringBuilder, CopiesCompareEqual) {
    // Size 3 is stored inside the object and 40 outside it, so both kinds of storage are copied.
    for (std::uint64_t size : {3u, 40u}) {
        SCOPED_TRACE(size);
        StringBuilder original(size);
        std::memcpy(original.data(), "abc", 3);
        const StringBuilder copy(original);
        EXPECT_TRUE(copy == original);
        EXPECT_EQ(original.size(), copy.size());
        EXPECT_EQ("abc", copy.toString());
        // Different addresses show that the copy has units of its own; the write to the original
        // further down must not reach it.
        EXPECT_NE(original.c_str(), copy.c_str());

        StringBuilder assigned(100);
        assigned = original;
        EXPECT_TRUE(assigned == original);
        // Going through a reference makes this a self-assignment, which must not lose the text.
        const StringBuilder& itself = assigned;
        assigned = itself;
        EXPECT_EQ("abc", assigned.toString());

        original.data()[1] = 'X';
        EXPECT_FALSE(copy == original);
        // Equality covers the size: two zeroed buffers of 3 and 4 units differ although both read
        // as "".
        EXPECT_FALSE(StringBuilder(size + 1) == StringBuilder(size));
    }
}

TEST(WStringBuilder, CountsInWideUnits) {
    WStringBuilder builder(2);
    builder.data()[0] = L'\u00E9';
    builder.data()[1] = L'x';
    EXPECT_EQ(L"\u00E9x", builder.toString());
    // Growing from 2 to 30 units leaves the inner storage, and the move must carry whole wchar_t
    // units rather than 2 bytes.
    EXPECT_EQ(30u, builder.resize(30));
    EXPECT_EQ(L"\u00E9x", builder.toString());
    const WStringBuilder copy(builder);
    EXPECT_TRUE(copy == builder);
}
