/*
 * Runs one set of typed tests over the u2, u4 and u8 arrays, pinning how a null array differs from
 * an empty one, how indices are checked and what concatenation and buffer copies yield. Access
 * gives the differently named accessors of the three types a common set and read. The fixture
 * builds arrays with make and turns them back into vectors with values, both in terms of u8, so
 * each expectation is written once for all widths.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/ArgumentOutOfRangeException.h"
#include "core/u2Array.h"
#include "core/u4Array.h"
#include "core/u8Array.h"

namespace {

// Reads and writes each array type through its own named accessors.
template <typename Array>
struct Access;
template <>
struct Access<core::u2Array> {
    static void set(core::u2Array& a, core::u4 i, core::u2 v) { a.SetU2At(i, v); }
    static core::u2 read(const core::u2Array& a, core::u4 i) { return a.ReadU2At(i); }
};
template <>
struct Access<core::u4Array> {
    static void set(core::u4Array& a, core::u4 i, core::u4 v) { a.SetU4At(i, v); }
    static core::u4 read(const core::u4Array& a, core::u4 i) { return a.ReadU4At(i); }
};
template <>
struct Access<core::u8Array> {
    static void set(core::u8Array& a, core::u4 i, core::u8 v) { a.SetU8At(i, v); }
    static core::u8 read(const core::u8Array& a, core::u4 i) { return a.ReadU8At(i); }
};

template <typename Array>
class ValueArrayTest : public ::testing::Test {
protected:
    using A = Access<Array>;

    static Array make(const std::vector<core::u8>& values) {
        Array array(static_cast<core::s4>(values.size()));
        for (core::u4 i = 0; i < values.size(); ++i) {
            // The return type of read supplies the element type, so a u8 is narrowed to u2 or u4
            // where needed. decltype does not evaluate its operand, so no element is read here.
            A::set(array, i, static_cast<decltype(A::read(array, 0))>(values[i]));
        }
        return array;
    }

    // Widens the elements to u8 for comparison. A null array has length 0 and comes out as an
    // empty vector, just like an empty array, so tests that care about the difference must also
    // check IsNull.
    static std::vector<core::u8> values(const Array& array) {
        std::vector<core::u8> out;
        for (core::u4 i = 0; i < array.GetLength(); ++i) {
            out.push_back(A::read(array, i));
        }
        return out;
    }
};

using ArrayTypes = ::testing::Types<core::u2Array, core::u4Array, core::u8Array>;
TYPED_TEST_SUITE(ValueArrayTest, ArrayTypes);

TYPED_TEST(ValueArrayTest, NullArrayHasNoValues) {
    using A = typename TestFixture::A;
    // A length of -1 makes the array null. Length 0, checked at the end of this test, makes an
    // empty array that is not null.
    TypeParam null(-1);
    EXPECT_TRUE(null.IsNull());
    EXPECT_EQ(null.GetLength(), 0u);
    try {
        A::read(null, 0);
        FAIL() << "read from a null array";
    } catch (const core::ArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_THROW(A::set(null, 0, 1), core::ArgumentOutOfRangeException);

    // Copying must carry the null state over, not just the zero length.
    const TypeParam copy(null);
    EXPECT_TRUE(copy.IsNull());
    EXPECT_FALSE(TypeParam(0).IsNull());
}

TYPED_TEST(ValueArrayTest, NewArraysAreZeroAndIndicesAreChecked) {
    using A = typename TestFixture::A;
    TypeParam array(3);
    EXPECT_EQ(this->values(array), (std::vector<core::u8>{0, 0, 0}));
    A::set(array, 2, 7);
    EXPECT_EQ(A::read(array, 2), 7u);
    EXPECT_THROW(A::read(array, 3), core::ArgumentOutOfRangeException);
    EXPECT_THROW(A::set(array, 3, 1), core::ArgumentOutOfRangeException);

    // The cast keeps as many one bits as the element holds, for example 0xFFFF for u2, so a store
    // or load through a narrower type would lose bits.
    const auto max = static_cast<decltype(A::read(array, 0))>(~0ULL);
    A::set(array, 0, max);
    EXPECT_EQ(A::read(array, 0), max) << "values keep their full width";
}

TYPED_TEST(ValueArrayTest, ConcatenationTreatsNullAsEmpty) {
    const TypeParam null(-1);
    const TypeParam oneTwo = this->make({1, 2});

    // One operand that is not null is enough to make the result not null; only null + null stays
    // null.
    const TypeParam nullPlusValues = null + oneTwo;
    EXPECT_FALSE(nullPlusValues.IsNull());
    EXPECT_EQ(this->values(nullPlusValues), (std::vector<core::u8>{1, 2}));

    EXPECT_FALSE((oneTwo + null).IsNull());
    EXPECT_TRUE((null + null).IsNull());
    EXPECT_EQ(this->values(oneTwo + this->make({3})), (std::vector<core::u8>{1, 2, 3}));
    EXPECT_EQ(this->values(oneTwo), (std::vector<core::u8>{1, 2})) << "operands stay unchanged";

    // Adding a single value to a null array gives a one-element array.
    const TypeParam nullPlusOne = null + 9;
    EXPECT_FALSE(nullPlusOne.IsNull());
    EXPECT_EQ(this->values(nullPlusOne), (std::vector<core::u8>{9}));
}

TYPED_TEST(ValueArrayTest, InPlaceAppendingAndSetBuffer) {
    TypeParam array(-1);
    array += 5;
    array += this->make({6, 7});
    EXPECT_FALSE(array.IsNull());
    EXPECT_EQ(this->values(array), (std::vector<core::u8>{5, 6, 7}));

    // The operand is the array being grown, so its three elements must still be readable while the
    // storage is extended to six.
    array += array;
    EXPECT_EQ(this->values(array), (std::vector<core::u8>{5, 6, 7, 5, 6, 7}));

    TypeParam null(-1);
    null += TypeParam(-1);
    EXPECT_TRUE(null.IsNull());

    TypeParam target(2);
    const TypeParam source = this->make({4, 3, 2});
    // SetBuffer receives a pointer without a count, so the length of the target decides how much
    // is copied: two of the three source values. The source must hold at least that many.
    target.SetBuffer(source.GetBuffer());
    EXPECT_EQ(this->values(target), (std::vector<core::u8>{4, 3}));
}

}  // namespace
