/*
 * Tests the byte array together with its builder and its utility functions. Much of it concerns
 * limits: the size at which contents move from the object to the heap, offsets at or past the end,
 * and lengths so large that adding an offset would wrap around. Two styles of handling bad ranges
 * appear side by side: searching, slicing and comparing answer with -1, an empty array or false,
 * while indexed access, readers, copying and the builder throw. Operations that throw are also
 * checked for leaving position, target or builder unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpectThrowWithText.h"
#include "hvutil/ByteArray.h"
#include "hvutil/ByteArrayBuilder.h"
#include "hvutil/ByteArrayUtils.h"

using hv::util::array::ByteArray;
using hv::util::array::ByteArrayBuilder;
using hv::util::array::ByteArrayUtils;

namespace {

// The vector is gone once this returns, so the result must own a copy of the bytes.
ByteArray bytes(std::vector<std::uint8_t> values) { return ByteArray(values.size(), values.data()); }

// Tells inline from heap storage by checking whether the data pointer falls within the bytes of
// the object itself. An empty array has a null data pointer and counts as not inside.
bool storedInside(const ByteArray& array) {
    const auto* object = reinterpret_cast<const std::uint8_t*>(&array);
    return array.data() >= object && array.data() < object + sizeof(ByteArray);
}

}  // namespace

TEST(ByteArray, ShortContentsStayInsideLongerOnesGoToTheHeap) {
    // Sixteen bytes is the longest content kept in the object, so 16 and 17 sit on either side of
    // the switch to the heap.
    for (std::uint64_t size : {2u, 16u, 17u, 300u}) {
        SCOPED_TRACE(size);
        ByteArray original(size, 0xA5);
        // A last byte that differs from the fill makes a copy that stops one byte short compare
        // unequal.
        original[size - 1] = 0x01;
        EXPECT_EQ(size <= 16, storedInside(original));

        ByteArray copy(original);
        EXPECT_EQ(original, copy);
        EXPECT_NE(original.data(), copy.data());
        EXPECT_EQ(size <= 16, storedInside(copy));

        // The target starts with 40 bytes on the heap. Assigning 2 or 16 bytes must bring it back
        // to inline storage, while 17 and 300 need heap storage of a new size.
        ByteArray assigned(40, 0x00);
        assigned = original;
        EXPECT_EQ(original, assigned);
        EXPECT_EQ(size <= 16, storedInside(assigned));

        copy[0] = 0x00;
        EXPECT_NE(original, copy);
        EXPECT_EQ(0xA5, original[0]);
    }
}

TEST(ByteArray, EmptyArraysHaveNoStorageAndAreAllEqual) {
    const ByteArray fromSize(0);
    // The braces matter: with parentheses this line would declare a function instead of an array.
    const ByteArray fromString{std::string()};
    for (const ByteArray* array : {&ByteArray::Empty, &fromSize, &fromString}) {
        EXPECT_EQ(nullptr, array->data());
        EXPECT_TRUE(array->empty());
        EXPECT_EQ(ByteArray(), *array);
        EXPECT_TRUE(array->reverse().empty());
        EXPECT_TRUE(array->subArray(0, -1).empty());
        EXPECT_TRUE(array->trimRight(0x00).empty());
    }
    EXPECT_NE(ByteArray(), ByteArray(1, 0x00));
}

TEST(ByteArray, ConstructorsFillCopyOrZero) {
    EXPECT_EQ(bytes({0, 0, 0}), ByteArray(3, 0));  // a literal 0 is a fill byte, not a null source
    // A typed null pointer selects the copying constructor, which then yields zero bytes of the
    // requested length.
    EXPECT_EQ(bytes({0, 0}), ByteArray(2, static_cast<const void*>(nullptr)));
    EXPECT_EQ(bytes({7, 7}), ByteArray(2, std::uint8_t{7}));
    EXPECT_EQ(bytes({'a', 'b'}), ByteArray(std::string("ab")));
    EXPECT_EQ(bytes({9, 9, 9, 9}), ByteArray::generator(4, 9));
    ByteArray self = bytes({1, 2});
    const ByteArray& itself = self;
    self = itself;
    EXPECT_EQ(bytes({1, 2}), self);
}

TEST(ByteArray, SubArray) {
    const ByteArray source = bytes({1, 2, 3, 4});
    struct Case {
        std::uint64_t start;
        std::int32_t count;
        ByteArray expected;
    };
    // A count of -1 means up to the end, and a count that is too large is cut there: from start 2
    // both give {3, 4}. A start at or behind the end gives an empty array and no exception.
    const std::vector<Case> cases = {
        {2, -1, bytes({3, 4})}, {2, 10, bytes({3, 4})}, {4, 1, ByteArray()},
        {0, 0, ByteArray()},    {1, 2, bytes({2, 3})},  {100, -1, ByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        EXPECT_EQ(c.expected, source.subArray(c.start, c.count));
    }
}

TEST(ByteArray, SplitCutsIntoChunksOfTheGivenLength) {
    // Seven bytes in chunks of three give lengths 3, 3 and 1; the remainder is neither padded nor
    // dropped.
    const std::vector<ByteArray> chunks = bytes({1, 2, 3, 4, 5, 6, 7}).split(3);
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ(bytes({1, 2, 3}), chunks[0]);
    EXPECT_EQ(bytes({4, 5, 6}), chunks[1]);
    EXPECT_EQ(bytes({7}), chunks[2]);

    EXPECT_EQ(2u, bytes({1, 2, 3, 4, 5, 6}).split(3).size());
    // Rounding up with size + len - 1 would overflow for this length, yet the result must be a
    // single chunk.
    EXPECT_EQ(1u, bytes({1, 2}).split(std::numeric_limits<std::uint64_t>::max()).size());

    // An empty array splits into one empty chunk, so callers get at least one element for any
    // valid length.
    const std::vector<ByteArray> ofEmpty = ByteArray().split(3);
    ASSERT_EQ(1u, ofEmpty.size());
    EXPECT_TRUE(ofEmpty[0].empty());

    expectThrowWithText<std::invalid_argument>([] { bytes({1}).split(0); },
                                               "The 'len' parameter can not be 0!");
}

TEST(ByteArray, Find) {
    const ByteArray haystack = bytes({1, 2, 3, 2, 9});
    struct Case {
        const char* name;
        std::int32_t found;
        std::int32_t expected;
    };
    // The result is an index from the beginning of the array, not from the start argument:
    // searching for 2 from index 2 skips the match at 1 and returns 3. Whatever cannot match gives
    // -1, including a start past the end, while an empty needle matches at the start itself.
    const std::vector<Case> cases = {
        {"whole array from 0", haystack.find(haystack, 0), 0},
        {"byte array found only at the end", haystack.find(bytes({9}), 0), 4},
        {"missing byte array", haystack.find(bytes({7}), 0), -1},
        {"empty needle gives the start", haystack.find(ByteArray(), 2), 2},
        {"needle longer than the array", bytes({1}).find(bytes({1, 2}), 0), -1},
        {"needle cut by the end", haystack.find(bytes({9, 1}), 0), -1},
        {"needle after the start", haystack.find(bytes({2}), 2), 3},
        {"byte at the end", haystack.find(std::uint8_t{9}), 4},
        {"byte from a start", haystack.find(std::uint8_t{2}, 2), 3},
        {"missing byte", haystack.find(std::uint8_t{7}), -1},
        {"start past the end", haystack.find(std::uint8_t{1}, 10), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.found) << c.name;
    }
}

TEST(ByteArray, IndexedAccessChecksTheRange) {
    ByteArray array = bytes({1, 2});
    EXPECT_EQ(2, array._getAt(1));
    // _elementAt returns a reference, so the checked form can also be used for writing.
    array._elementAt(0) = 5;
    EXPECT_EQ(5, array[0]);
    expectThrowWithText<std::out_of_range>([&] { array._getAt(2); },
                                           "ByteArray::_getAt() - index out of range!");
    expectThrowWithText<std::out_of_range>([&] { array._elementAt(2); },
                                           "ByteArray::_elementAt() - index out of range!");
    // The array holds {5, 2} by now, and reverse returns the turned order as its result.
    EXPECT_EQ(bytes({2, 5}), array.reverse());
}

TEST(ByteArray, ReadersAdvanceOnlyWhenEnoughBytesRemain) {
    const ByteArray input = bytes({0x12, 0x34});
    std::uint64_t position = 0;
    // The reader takes the high byte first and moves position by the two bytes it used.
    EXPECT_EQ(0x1234, ByteArray::getShort(input, position));
    EXPECT_EQ(2u, position);

    // One byte is left, too few for a short. The failed call must not consume it, so the getByte
    // below can still read it.
    position = 1;
    expectThrowWithText<std::out_of_range>([&] { ByteArray::getShort(input, position); },
                                           "Insufficient input data!");
    EXPECT_EQ(1u, position);
    EXPECT_EQ(0x34, ByteArray::getByte(input, position));
    EXPECT_EQ(2u, position);
    EXPECT_THROW(ByteArray::getByte(input, position), std::out_of_range);
    EXPECT_EQ(2u, position);

    position = 0;
    EXPECT_EQ(input, ByteArray::getBuffer(input, position, 2));
    EXPECT_EQ(2u, position);
    position = 1;
    // Position 1 plus this length wraps around to 0, so a check on the sum would let the call
    // pass. The length has to be compared with the bytes that remain.
    EXPECT_THROW(ByteArray::getBuffer(input, position, std::numeric_limits<std::uint64_t>::max()),
                 std::out_of_range);
    EXPECT_EQ(1u, position);
}

TEST(ByteArray, StringFormNeedsPrintableBytes) {
    EXPECT_EQ("a ~", bytes({'a', ' ', '~'}).getAsString());
    EXPECT_EQ("", ByteArray().getAsString());
    // Printable means 0x20 to 0x7E. The values 0x1F and 0x7F lie directly outside that range, and
    // a single bad byte spoils the whole conversion.
    for (std::uint8_t bad : {0x00, 0x1F, 0x7F, 0x80}) {
        expectThrowWithText<std::invalid_argument>(
            [&] {
                bytes({'a', bad}).getAsString();
            },
            "Can not convert binary data to string!");
    }
}

TEST(ByteArray, CopyAndConcatenate) {
    EXPECT_EQ(bytes({1, 2, 3}), ByteArray::concatenate(bytes({1}), bytes({2, 3})));
    EXPECT_EQ(bytes({1}), ByteArray::concatenate(bytes({1}), ByteArray()));

    ByteArray target(4, 0);
    // Two bytes are taken from source offset 1, which are 8 and 9, and stored from target offset 1
    // on.
    ByteArray::copy(target, 1, bytes({7, 8, 9}), 1, 2);
    EXPECT_EQ(bytes({0, 8, 9, 0}), target);
    // In order, these overrun the target (3 + 2 > 4), the source (2 + 2 > 3), both at once, and
    // the arithmetic, where 1 plus the largest length wraps to 0. The range check must come before
    // the first write, as the final comparison shows.
    for (const auto& [targetOffset, sourceOffset, length] :
         std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>{
             {3, 0, 2}, {0, 2, 2}, {0, 0, 5}, {1, 0, std::numeric_limits<std::uint64_t>::max()}}) {
        // The init-captures are needed because a C++17 lambda cannot capture structured bindings
        // directly.
        expectThrowWithText<std::invalid_argument>(
            [&, targetOffset = targetOffset, sourceOffset = sourceOffset, length = length] {
                ByteArray::copy(target, targetOffset, bytes({7, 8, 9}), sourceOffset, length);
            },
            "Invalid argument!");
    }
    EXPECT_EQ(bytes({0, 8, 9, 0}), target);
}

TEST(ByteArrayBuilder, JoinsChunksInOrder) {
    ByteArrayBuilder builder(bytes({1}), bytes({2}), bytes({3}));
    builder.addByte(4);
    EXPECT_EQ(4u, builder.size());
    EXPECT_EQ(bytes({1, 2, 3, 4}), builder.toByteArray());

    const std::uint8_t raw[] = {5, 6};
    ByteArrayBuilder copy(builder);
    // The count limits a chunk to its first bytes, so only one 9 is added. The total is 4 + 1 + 2
    // + 20 = 27, and the builder that was copied keeps its 4 bytes.
    copy.addChunk(bytes({9, 9, 9}), 1).addChunk(raw, 2).addChunk(ByteArray(20, 0xEE));
    const ByteArray joined = copy;
    EXPECT_EQ(27u, joined.size());
    EXPECT_EQ(bytes({1, 2, 3, 4, 9, 5, 6, 0xEE}), joined.subArray(0, 8));
    EXPECT_EQ(4u, builder.size());
}

TEST(ByteArrayBuilder, LengthBeyondTheChunkIsRefused) {
    ByteArrayBuilder builder;
    // WholeArray stands for the full length of the chunk, the same as passing its exact size.
    builder.addChunk(bytes({1, 2}), ByteArrayBuilder::WholeArray).addChunk(bytes({3, 4}), 2);
    expectThrowWithText<std::invalid_argument>(
        [&] {
            // A length above the chunk size is refused, not shortened, and nothing of the chunk
            // may be added.
            builder.addChunk(bytes({5, 6}), 3);
        },
        "Invalid argument!");
    EXPECT_EQ(bytes({1, 2, 3, 4}), builder.toByteArray());
}

TEST(ByteArrayUtils, TrimPadAndExor) {
    struct Case {
        const char* name;
        ByteArray result;
        ByteArray expected;
    };
    // padd appends the fill byte up to the given length but cuts a longer array down to it. exor
    // returns only the bytes covered by the mask: from offset 1, 2 and 3 become 2 ^ 0xFF = 0xFD
    // and 3 ^ 0x0F = 0x0C. A mask reaching past the end is cut, so {1, 2} from offset 1 leaves the
    // single byte 2 ^ 1 = 3.
    const std::vector<Case> cases = {
        {"trimLeft", ByteArrayUtils::trimLeft(bytes({0, 0, 1, 0}), 0), bytes({1, 0})},
        {"trimLeft of only that byte", ByteArrayUtils::trimLeft(bytes({0, 0}), 0), ByteArray()},
        {"trimRight", ByteArrayUtils::trimRight(bytes({0, 1, 0, 0}), 0), bytes({0, 1})},
        {"member trimRight of only that byte", bytes({7, 7}).trimRight(7), ByteArray()},
        {"padd longer", ByteArrayUtils::padd(bytes({1, 2, 3}), 5, 0xFF), bytes({1, 2, 3, 0xFF, 0xFF})},
        {"padd shorter", ByteArrayUtils::padd(bytes({1, 2, 3}), 2, 0xFF), bytes({1, 2})},
        {"padd same", ByteArrayUtils::padd(bytes({1, 2, 3}), 3, 0xFF), bytes({1, 2, 3})},
        {"exor", ByteArrayUtils::exor(bytes({1, 2, 3, 4}), 1, bytes({0xFF, 0x0F})), bytes({0xFD, 0x0C})},
        {"exor cut by the end", ByteArrayUtils::exor(bytes({1, 2}), 1, bytes({1, 1, 1})), bytes({3})},
        {"exor past the end", ByteArrayUtils::exor(bytes({1, 2}), 5, bytes({1})), ByteArray()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.result) << c.name;
    }
}

TEST(ByteArrayUtils, Compare) {
    // The arrays differ only at index 0, so the outcome shows whether the offsets are honoured.
    const ByteArray a = bytes({1, 2, 3});
    const ByteArray b = bytes({9, 2, 3});
    EXPECT_TRUE(ByteArrayUtils::compare(a, 1, b, 1, 2));
    EXPECT_FALSE(ByteArrayUtils::compare(a, 0, b, 0, 2));
    // An offset equal to the size is valid for a zero length, but offset 4 in a three-byte array
    // is not, even with nothing to compare.
    EXPECT_TRUE(ByteArrayUtils::compare(a, 3, b, 0, 0));
    EXPECT_FALSE(ByteArrayUtils::compare(a, 2, b, 1, 2));
    EXPECT_FALSE(ByteArrayUtils::compare(a, 4, b, 0, 0));
    // Offset 1 plus this length wraps to 0; the answer must still be false without reading any
    // byte.
    EXPECT_FALSE(ByteArrayUtils::compare(a, 1, b, 1, std::numeric_limits<std::uint64_t>::max()));
}
