/*
 * Draws random digit arrays, runs an NN routine on them, repeats the calculation in OpenSSL and
 * compares both results as hex text. A number here is an array of 32-bit digits, least significant
 * first, passed along with its digit count. The last test uses fixed numbers instead, chosen so
 * that carries, borrows and range limits show. Seeds are fixed, so a reported round can be run
 * again with the same operands.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <random>
#include <string>

#include "core/nn.h"

// The big-number routines checked against OpenSSL's BIGNUM on random operands of every size,
// including divisors whose top digit is all ones and even moduli (which take the slow path of
// the exponentiation).
namespace {

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

BnPtr bn() { return BnPtr(BN_new(), BN_free); }

// Goes through big-endian bytes, four per digit, because that is the form BN_bin2bn reads. The
// buffer has room for 2 * MAX_NN_DIGITS digits, enough for a dividend or a full product; a larger
// count would overrun it.
BnPtr toBn(const NN_DIGIT* a, unsigned int digits) {
    unsigned char bytes[4 * 2 * MAX_NN_DIGITS];
    NN_Encode(bytes, 4 * digits, a, digits);
    return BnPtr(BN_bin2bn(bytes, static_cast<int>(4 * digits), nullptr), BN_free);
}

// BN_bn2hex allocates the text and the caller has to release it with OPENSSL_free, so it is copied
// into a string first.
std::string hexOf(const BIGNUM* value) {
    char* text = BN_bn2hex(value);
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

// The detour through BIGNUM drops leading zeros, so a short value in a wide array gives the same
// text as OpenSSL's result.
std::string hexOf(const NN_DIGIT* a, unsigned int digits) { return hexOf(toBn(a, digits).get()); }

// Supplies operand sizes and digits from one seeded generator. Each call advances it, so adding or
// reordering calls in a test changes all the numbers that follow.
class Operands {
public:
    explicit Operands(unsigned int seed) : rng_(seed) {}

    // A number of exactly the given significant digits, with a few special shapes mixed in.
    void fill(NN_DIGIT* a, unsigned int capacity, unsigned int digits) {
        // Clears the whole capacity so that the digits above the significant ones are zero. The
        // count must be from 1 to capacity, since a[digits - 1] is written below.
        NN_AssignZero(a, capacity);
        for (unsigned int i = 0; i < digits; ++i) a[i] = static_cast<NN_DIGIT>(rng_());
        switch (rng_() % 4) {
            case 0:
                a[digits - 1] = MAX_NN_DIGIT;  // top digit all ones
                break;
            case 1:
                // A top digit of 1 to 3 leaves 31 or 30 leading zero bits, the opposite extreme to
                // all ones.
                a[digits - 1] = 1 + rng_() % 3;  // hardly normalised
                break;
            default:
                // A random top digit of zero would make the number shorter than asked.
                if (a[digits - 1] == 0) a[digits - 1] = 1;
        }
    }

    // Gives 1 to max and never 0, as fill() requires.
    unsigned int digits(unsigned int max) { return 1 + rng_() % max; }

private:
    std::mt19937 rng_;
};

}  // namespace

TEST(NN, DivisionAndProductsMatchBignum) {
    Operands operands(1);
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    for (int round = 0; round < 400; ++round) {
        const unsigned int dDigits = operands.digits(MAX_NN_DIGITS);
        const unsigned int cDigits = operands.digits(2 * MAX_NN_DIGITS);
        // The quotient can be as long as the dividend and the remainder as long as the divisor,
        // hence the two array sizes.
        NN_DIGIT c[2 * MAX_NN_DIGITS], d[MAX_NN_DIGITS], q[2 * MAX_NN_DIGITS], r[MAX_NN_DIGITS];
        operands.fill(c, 2 * MAX_NN_DIGITS, cDigits);
        operands.fill(d, MAX_NN_DIGITS, dDigits);
        // The sizes are drawn independently, so the dividend may be the smaller number; then the
        // quotient is 0 and the remainder is the dividend itself.
        NN_Div(q, r, c, cDigits, d, dDigits);

        auto expectedQ = bn();
        auto expectedR = bn();
        ASSERT_EQ(BN_div(expectedQ.get(), expectedR.get(), toBn(c, cDigits).get(), toBn(d, dDigits).get(),
                         ctx.get()),
                  1);
        ASSERT_EQ(hexOf(q, cDigits), hexOf(expectedQ.get())) << "round " << round;
        ASSERT_EQ(hexOf(r, dDigits), hexOf(expectedR.get())) << "round " << round;

        NN_DIGIT product[2 * MAX_NN_DIGITS];
        NN_Mult(product, r, d, dDigits);
        auto expectedProduct = bn();
        // expectedR was just shown equal to r, so both products have the same factors.
        BN_mul(expectedProduct.get(), expectedR.get(), toBn(d, dDigits).get(), ctx.get());
        ASSERT_EQ(hexOf(product, 2 * dDigits), hexOf(expectedProduct.get()));
    }
}

TEST(NN, ModularExponentiationMatchesBignumForOddAndEvenModuli) {
    Operands operands(2);
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    for (int round = 0; round < 120; ++round) {
        const unsigned int dDigits = operands.digits(64);
        // Every third round uses a one-digit exponent, and the others go up to the length of the
        // modulus.
        const unsigned int cDigits = operands.digits(round % 3 == 0 ? 1 : dDigits);
        NN_DIGIT b[MAX_NN_DIGITS], c[MAX_NN_DIGITS], d[MAX_NN_DIGITS], a[MAX_NN_DIGITS];
        operands.fill(b, MAX_NN_DIGITS, dDigits);
        operands.fill(c, MAX_NN_DIGITS, cDigits);
        operands.fill(d, MAX_NN_DIGITS, dDigits);
        // Even rounds get an odd modulus and odd rounds an even one, so both paths run equally
        // often.
        if (round % 2 == 0)
            d[0] |= 1;
        else
            d[0] &= ~1u;
        NN_ModExp(a, b, c, cDigits, d, dDigits);

        auto expected = bn();
        ASSERT_EQ(BN_mod_exp(expected.get(), toBn(b, dDigits).get(), toBn(c, cDigits).get(),
                             toBn(d, dDigits).get(), ctx.get()),
                  1);
        ASSERT_EQ(hexOf(a, dDigits), hexOf(expected.get()))
            << "round " << round << ", modulus " << hexOf(d, dDigits);
    }
}

TEST(NN, InverseAndGcdMatchBignum) {
    Operands operands(3);
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    int inverses = 0;
    for (int round = 0; round < 200; ++round) {
        const unsigned int digits = operands.digits(32);
        NN_DIGIT b[MAX_NN_DIGITS], c[MAX_NN_DIGITS], a[MAX_NN_DIGITS], g[MAX_NN_DIGITS];
        operands.fill(c, MAX_NN_DIGITS, digits);
        operands.fill(b, MAX_NN_DIGITS, digits);
        // The top digit of c is not zero, so the reduction is defined. It works in place and
        // brings b below c, the modulus of the inverse.
        NN_Mod(b, b, digits, c, digits);
        NN_Gcd(g, b, c, digits);
        auto expectedGcd = bn();
        BN_gcd(expectedGcd.get(), toBn(b, digits).get(), toBn(c, digits).get(), ctx.get());
        ASSERT_EQ(hexOf(g, digits), hexOf(expectedGcd.get()));
        // An inverse exists only when the gcd is 1. The zero check is for c = 1: there b is
        // reduced to 0, yet gcd(0, 1) is 1.
        if (!BN_is_one(expectedGcd.get()) || NN_Zero(b, digits)) continue;

        NN_ModInv(a, b, c, digits);
        auto expectedInverse = bn();
        ASSERT_NE(
            BN_mod_inverse(expectedInverse.get(), toBn(b, digits).get(), toBn(c, digits).get(), ctx.get()),
            nullptr);
        ASSERT_EQ(hexOf(a, digits), hexOf(expectedInverse.get()));
        ++inverses;
    }
    // Guards against a run in which nearly every round was skipped and the inverse was hardly
    // tested.
    EXPECT_GT(inverses, 50);
}

TEST(NN, ShiftsCodecAndDigitHelpers) {
    NN_DIGIT a[3] = {0x80000001u, 0xFFFFFFFFu, 0x00000001u};
    NN_DIGIT r[3];
    // The lowest digit 80000001 becomes 00000010 and passes 8 up, the middle one becomes FFFFFFF8
    // and passes F up, and the top one becomes 1F, so nothing is carried out.
    EXPECT_EQ(NN_LShift(r, a, 4, 3), 0u);
    EXPECT_EQ(hexOf(r, 3), "1FFFFFFFF800000010");
    EXPECT_EQ(NN_LShift(r, a, 31, 3), 0u);
    // The 1 shifted out of the lowest digit comes back as the top bit of the returned digit.
    EXPECT_EQ(NN_RShift(r, a, 1, 3), 0x80000000u);
    EXPECT_EQ(hexOf(r, 3), "FFFFFFFFC0000000");
    EXPECT_EQ(NN_LShift(r, a, 32, 3), 0u);  // out of range: nothing happens

    NN_DIGIT two[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    NN_DIGIT sum[2];
    const NN_DIGIT one[2] = {1, 0};
    // 2^64 - 1 plus 1 wraps to zero with a carry of 1; taking 1 away again borrows and restores
    // all ones.
    EXPECT_EQ(NN_Add(sum, two, one, 2), 1u);
    EXPECT_TRUE(NN_Zero(sum, 2));
    EXPECT_EQ(NN_Sub(sum, sum, one, 2), 1u);
    EXPECT_EQ(NN_Cmp(sum, two, 2), 0);

    NN_DIGIT power[3];
    // Bit 65 is bit 1 of the third digit, which makes 66 significant bits. Bit 96 would need a
    // fourth digit, so there the array is left zero.
    NN_Assign2Exp(power, 65, 3);
    EXPECT_EQ(NN_Bits(power, 3), 66u);
    EXPECT_EQ(NN_Digits(power, 3), 3u);
    NN_Assign2Exp(power, 96, 3);
    EXPECT_TRUE(NN_Zero(power, 3));

    // Decoding keeps the low bytes of an over-long input; encoding pads with leading zeros.
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    NN_DIGIT decoded[1];
    NN_Decode(decoded, 1, bytes, 5);
    EXPECT_EQ(decoded[0], 0x02030405u);
    unsigned char encoded[6];
    NN_Encode(encoded, 6, decoded, 1);
    // The explicit length 6 is needed because the text begins with zero bytes, which would
    // otherwise end it.
    EXPECT_EQ(std::string(encoded, encoded + 6), std::string("\0\0\x02\x03\x04\x05", 6));

    NN_DIGIT product[2];
    // (2^32 - 1)^2 is 2^64 - 2^33 + 1, that is FFFFFFFE 00000001. Its high digit is below the
    // divisor used next, so the quotient fits in one digit.
    NN_DigitMult(product, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(product[1], 0xFFFFFFFEu);
    EXPECT_EQ(product[0], 1u);
    NN_DIGIT quotient;
    NN_DigitDiv(&quotient, product, 0xFFFFFFFFu);
    EXPECT_EQ(quotient, 0xFFFFFFFFu);
    EXPECT_EQ(NN_DigitBits(0), 0u);
    EXPECT_EQ(NN_DigitBits(0x80000000u), 32u);
}
