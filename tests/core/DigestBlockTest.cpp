/*
 * Checks how the digest base class cuts its input into 64-byte blocks before the transforms see
 * it. A SHA-1 subclass logs the calls and passes them on, so the tests can compare both the call
 * pattern and the final digest, the latter with OpenSSL. Here hashInit adds input, and repeated
 * calls continue the same message until hashFinal.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DigestOracle.h"
#include "HexBytes.h"

namespace {

// Records every block transform the base class asks for.
class CountingSha1 : public crypto::CSHA1 {
public:
    struct FinalCall {
        core::s8 length;
        core::s8 total;
    };

    std::vector<core::s8> blockTotals;
    std::vector<FinalCall> finalCalls;

    std::vector<std::uint8_t> finish() {
        std::vector<std::uint8_t> out(20);
        hashFinal(out.data());
        return out;
    }

protected:
    void TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) override {
        // Logged before forwarding to the real transform, so the digest still comes out right.
        blockTotals.push_back(total);
        CSHA1::TransformBlock(block, total, hash);
    }

    void TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) override {
        finalCalls.push_back({length, total});
        CSHA1::TransformFinalBlock(data, length, total, hash);
    }
};

// The pattern does not repeat within 256 bytes, so blocks differ and a swapped or repeated one
// would show. A shorter result is a prefix of a longer one.
std::vector<std::uint8_t> bytesUpTo(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

}  // namespace

TEST(DigestBlocks, AFullBlockWaitsForMoreInput) {
    const auto data = bytesUpTo(65);

    CountingSha1 exactBlock;
    exactBlock.hashInit(data.data(), 0, 64);
    EXPECT_TRUE(exactBlock.blockTotals.empty()) << "a block that ends the input must stay buffered";
    const auto digest64 = exactBlock.finish();
    ASSERT_EQ(exactBlock.finalCalls.size(), 1u);
    EXPECT_EQ(exactBlock.finalCalls[0].length, 64);
    EXPECT_EQ(exactBlock.finalCalls[0].total, 0);
    EXPECT_EQ(testhex::hex(digest64), testhex::hex(digest_oracle::openssl(EVP_sha1(), bytesUpTo(64))));

    CountingSha1 oneUpdate;
    // With 65 bytes the first block is known not to be the last, so it is transformed at total 0
    // and one byte is left for the final call at total 64.
    oneUpdate.hashInit(data.data(), 0, 65);
    EXPECT_EQ(oneUpdate.blockTotals, std::vector<core::s8>{0});
    const auto digest65 = oneUpdate.finish();
    ASSERT_EQ(oneUpdate.finalCalls.size(), 1u);
    EXPECT_EQ(oneUpdate.finalCalls[0].length, 1);
    EXPECT_EQ(oneUpdate.finalCalls[0].total, 64);

    CountingSha1 twoUpdates;
    twoUpdates.hashInit(data.data(), 0, 64);
    twoUpdates.hashInit(data.data(), 64, 1);
    EXPECT_EQ(twoUpdates.blockTotals, std::vector<core::s8>{0})
        << "the waiting block goes when the next byte comes";
    EXPECT_EQ(testhex::hex(twoUpdates.finish()), testhex::hex(digest65));
    EXPECT_EQ(testhex::hex(digest65), testhex::hex(digest_oracle::openssl(EVP_sha1(), data)));
}

TEST(DigestBlocks, TotalsAdvanceByWholeBlocks) {
    const auto data = bytesUpTo(200);
    CountingSha1 digest;
    digest.hashInit(data.data(), 0, 10);
    digest.hashInit(data.data(), 10, 190);
    // 200 bytes are 3 * 64 + 8. The totals count the bytes before each block, and the 10-byte
    // start does not shift them.
    EXPECT_EQ(digest.blockTotals, (std::vector<core::s8>{0, 64, 128}));
    digest.finish();
    ASSERT_EQ(digest.finalCalls.size(), 1u);
    EXPECT_EQ(digest.finalCalls[0].length, 8);
    EXPECT_EQ(digest.finalCalls[0].total, 192);
}

TEST(DigestBlocks, HashLengthBeforeAnyUpdate) {
    EXPECT_EQ(crypto::CMD5().hashLength(), 16);
    EXPECT_EQ(crypto::CSHA1().hashLength(), 20);
    EXPECT_EQ(crypto::CSHA256().hashLength(), 32);
    EXPECT_EQ(crypto::CSHA512().hashLength(), 64);
}
