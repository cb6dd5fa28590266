/*
 * Multi-precision unsigned arithmetic for RSA on arrays of 32-bit digits, least significant digit
 * first. Division carries most of the modular work: NN_Mod wraps NN_Div, and modular products,
 * inverses and greatest common divisors build on the two. NN_ModExp picks Montgomery arithmetic
 * for odd moduli and plain multiply-and-divide for even ones. Lengths are digit counts given by
 * the caller and are not checked, so operands must fit the fixed MAX_NN_DIGITS scratch arrays.
 * Scratch that held operands is wiped before the functions return.
 */
#include "core/nn.h"

#include "core/secure_wipe.h"

namespace {

using Wide = std::uint64_t;

// NN_Div needs one digit more than its dividend. The longest dividend comes from
// Montgomery::enter, at most 2 * MAX_NN_DIGITS + 1 digits.
constexpr unsigned int DIV_DIGITS = 2 * MAX_NN_DIGITS + 3;

// Accepts real arrays only; a pointer fails to compile, so sizeof can't silently measure a
// pointer.
template <typename T, unsigned int N>
void wipe(T (&array)[N]) {
    secure_wipe(array, sizeof(array));
}

// ---- Montgomery exponentiation on 64-bit limbs ----
// Exponentiation dominates every RSA operation; working on 64-bit limbs with Montgomery
// reduction avoids one long division per product and is several times faster than
// multiplying and dividing 32-bit digits. Only odd moduli qualify, which covers every RSA
// modulus and prime.

using Limb = std::uint64_t;
using LimbProduct = unsigned __int128;

// Rounded up, since an odd digit count leaves the top limb half filled.
constexpr unsigned int MAX_LIMBS = (MAX_NN_DIGITS + 1) / 2;
constexpr unsigned int MAX_WINDOW = 5;

// Multiplies modulo an odd d without dividing. Values are held as x * R mod d, and since (aR)(bR)
// / R = abR, products stay in that form. Callers convert with enter, combine with multiply and
// square, and convert back with leave. Every product goes through the one scratch member, so an
// object can't serve two threads at once.
class Montgomery {
public:
    // d is odd and has exactly dDigits significant digits.
    Montgomery(const NN_DIGIT* d, unsigned int dDigits) : digits_(dDigits), limbs_((dDigits + 1) / 2) {
        toLimbs(modulus_, d, dDigits);
        Limb inverse = modulus_[0];  // correct to 3 bits for an odd number; each step doubles that
        // The correct bits go 3, 6, 12, 24, 48, 96; four steps would stop short of 64.
        for (int i = 0; i < 5; ++i) inverse *= 2 - modulus_[0] * inverse;
        // Negated so that adding m * modulus in reduce cancels the low limb.
        minusInverse_ = ~inverse + 1;
    }
    ~Montgomery() {
        wipe(modulus_);
        wipe(product_);
    }
    Montgomery(const Montgomery&) = delete;
    Montgomery& operator=(const Montgomery&) = delete;

    unsigned int limbs() const { return limbs_; }

    // r = b * R mod d for b < d, R = 2^(64 * limbs).
    void enter(Limb* r, const NN_DIGIT* b, const NN_DIGIT* d) {
        NN_DIGIT shifted[DIV_DIGITS] = {};
        NN_DIGIT reduced[MAX_NN_DIGITS] = {};
        const unsigned int low = 2 * limbs_;
        // Placing b above 2 * limbs_ zero digits multiplies it by R. A 3-digit modulus has 2
        // limbs, so R is 2^128 and the dividend has 7 digits.
        NN_Assign(shifted + low, b, digits_);
        NN_Mod(reduced, shifted, low + digits_, d, digits_);
        toLimbs(r, reduced, digits_);
        wipe(shifted);
        wipe(reduced);
    }

    // a (aDigits) = x / R mod d.
    void leave(NN_DIGIT* a, unsigned int aDigits, const Limb* x) {
        // Reducing x on its own, with a zero upper half, divides by R once and so removes the
        // Montgomery factor.
        for (unsigned int i = 0; i < 2 * limbs_ + 1; ++i) product_[i] = i < limbs_ ? x[i] : 0;
        Limb plain[MAX_LIMBS];
        reduce(plain);
        // Clears the digits above the modulus length; aDigits must be at least digits_.
        NN_AssignZero(a, aDigits);
        for (unsigned int i = 0; i < digits_; ++i)
            a[i] = static_cast<NN_DIGIT>(plain[i / 2] >> (32 * (i % 2)));
        wipe(plain);
    }

    // r = a * b / R mod d; r may alias a or b.
    void multiply(Limb* r, const Limb* a, const Limb* b) {
        const unsigned int n = limbs_;
        for (unsigned int i = 0; i < 2 * n + 1; ++i) product_[i] = 0;
        for (unsigned int i = 0; i < n; ++i) {
            Limb carry = 0;
            const Limb ai = a[i];
            for (unsigned int j = 0; j < n; ++j) {
                // Cannot overflow: (2^64 - 1)^2 + 2(2^64 - 1) is exactly 2^128 - 1.
                const LimbProduct s = static_cast<LimbProduct>(ai) * b[j] + product_[i + j] + carry;
                product_[i + j] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> 64);
            }
            // A plain store is enough, as earlier rows reached only up to limb i + n - 1.
            product_[i + n] = carry;
        }
        // r is first written here, after a and b have been read in full, which is what permits
        // aliasing.
        reduce(r);
    }

    // r = a * a / R mod d; the cross products are formed once and doubled.
    void square(Limb* r, const Limb* a) {
        const unsigned int n = limbs_;
        for (unsigned int i = 0; i < 2 * n + 1; ++i) product_[i] = 0;
        // Forms only the products with i < j. For 16 limbs that is 120, plus 16 squares, against
        // 256 in multiply. With a single limb the loop doesn't run.
        for (unsigned int i = 0; i + 1 < n; ++i) {
            Limb carry = 0;
            const Limb ai = a[i];
            for (unsigned int j = i + 1; j < n; ++j) {
                const LimbProduct s = static_cast<LimbProduct>(ai) * a[j] + product_[i + j] + carry;
                product_[i + j] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> 64);
            }
            product_[i + n] = carry;
        }
        // Doubles the cross products by shifting left one bit. Nothing is lost at the top, because
        // twice their sum is no more than a * a, which fits 2n limbs.
        Limb top = 0;
        for (unsigned int i = 0; i < 2 * n; ++i) {
            const Limb next = product_[i] >> 63;
            product_[i] = (product_[i] << 1) | top;
            top = next;
        }
        Limb carry = 0;
        // Adds each a[i]^2 at limbs 2i and 2i + 1, with the carry running on into the next pair.
        for (unsigned int i = 0; i < n; ++i) {
            const LimbProduct sq = static_cast<LimbProduct>(a[i]) * a[i];
            LimbProduct s = static_cast<LimbProduct>(product_[2 * i]) + static_cast<Limb>(sq) + carry;
            product_[2 * i] = static_cast<Limb>(s);
            s = static_cast<LimbProduct>(product_[2 * i + 1]) + static_cast<Limb>(sq >> 64) +
                static_cast<Limb>(s >> 64);
            product_[2 * i + 1] = static_cast<Limb>(s);
            carry = static_cast<Limb>(s >> 64);
        }
        reduce(r);
    }

private:
    // r = product / R mod d for a product below d * R.
    void reduce(Limb* r) {
        const unsigned int n = limbs_;
        Limb* t = product_;
        Limb high = 0;  // carry into t[i + n + 1]
        // Each pass adds the multiple of d that makes t[i] zero, which leaves the value mod d
        // unchanged. After n passes the low half is zero and the upper half is the quotient by R.
        // In decimal with d = 7 and R = 10, minusInverse is 7; product 15 gives m = 5, and 15 + 35
        // = 50 yields 5.
        for (unsigned int i = 0; i < n; ++i) {
            const Limb m = t[i] * minusInverse_;
            Limb carry = 0;
            for (unsigned int j = 0; j < n; ++j) {
                const LimbProduct s = static_cast<LimbProduct>(m) * modulus_[j] + t[i + j] + carry;
                t[i + j] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> 64);
            }
            // A carry out of this limb belongs one limb higher, which is the limb the next pass
            // adds into here.
            const LimbProduct s = static_cast<LimbProduct>(t[i + n]) + carry + high;
            t[i + n] = static_cast<Limb>(s);
            high = static_cast<Limb>(s >> 64);
        }
        // The result t[n..2n) plus high is below 2d; one conditional subtraction brings it below d.
        Limb* result = t + n;
        // A set high means the value exceeds n limbs and hence d, so no comparison is needed.
        bool subtract = high != 0;
        if (!subtract) {
            // Stays true when all limbs are equal, so a result of exactly d becomes 0.
            subtract = true;
            for (unsigned int j = n; j-- > 0;) {
                if (result[j] != modulus_[j]) {
                    subtract = result[j] > modulus_[j];
                    break;
                }
            }
        }
        // When high was set, the borrow left after the last limb cancels it and is dropped.
        Limb borrow = 0;
        for (unsigned int j = 0; j < n; ++j) {
            if (subtract) {
                const Limb x = result[j] - modulus_[j];
                const Limb b1 = result[j] < modulus_[j];
                r[j] = x - borrow;
                borrow = b1 | (x < borrow);
            } else {
                r[j] = result[j];
            }
        }
    }

    void toLimbs(Limb* r, const NN_DIGIT* d, unsigned int dDigits) const {
        for (unsigned int i = 0; i < limbs_; ++i) r[i] = 0;
        // Even digits fill the low half of a limb and odd ones the high half: digits 1, 2, 3
        // become limbs 0x0000000200000001 and 3.
        for (unsigned int i = 0; i < dDigits; ++i) r[i / 2] |= static_cast<Limb>(d[i]) << (32 * (i % 2));
    }

    unsigned int digits_;
    unsigned int limbs_;
    Limb modulus_[MAX_LIMBS] = {};
    // -1/d mod 2^64, which exists only because d is odd.
    Limb minusInverse_ = 0;
    Limb product_[2 * MAX_LIMBS + 1] = {};  // scratch of every product, wiped once at the end
};

// Reads count bits whose lowest is at position. Going bit by bit lets a window straddle two
// digits. For c[0] = 0b110100, position 2 and count 3 give 0b101 = 5.
unsigned int exponentBits(const NN_DIGIT* c, unsigned int position, unsigned int count) {
    unsigned int value = 0;
    for (unsigned int i = position + count; i-- > position;)
        value = (value << 1) | ((c[i / 32] >> (i % 32)) & 1);
    return value;
}

// Fixed-window exponentiation; the window grows with the exponent (public exponents are short).
void montgomeryExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cBits, const NN_DIGIT* d,
                   unsigned int dDigits, unsigned int ddDigits) {
    Montgomery mont(d, ddDigits);
    // A 17-bit exponent such as 65537 uses single bits and needs no table beyond the base itself.
    const unsigned int window = cBits <= 32 ? 1 : cBits <= 256 ? 4 : MAX_WINDOW;
    const unsigned int entries = 1u << window;
    const unsigned int n = mont.limbs();
    Limb table[1u << MAX_WINDOW][MAX_LIMBS];
    Limb t[MAX_LIMBS];

    NN_DIGIT base[MAX_NN_DIGITS] = {};
    // enter requires a value below d, and b may be larger.
    NN_Mod(base, b, dDigits, d, ddDigits);
    mont.enter(table[1], base, d);
    if (window > 1) {
        // table[i] holds b^i in Montgomery form. Entry 0 is never filled, nor read, since zero
        // windows skip the multiplication.
        mont.square(table[2], table[1]);
        for (unsigned int i = 3; i < entries; ++i) mont.multiply(table[i], table[i - 1], table[1]);
    }

    // The leading window takes the odd bits so that the rest divides evenly: 2048 bits with window
    // 5 give 3, then 409 full windows. cBits must not be 0, as the subtraction would wrap.
    const unsigned int first = (cBits - 1) % window + 1;
    unsigned int position = cBits - first;
    // Never 0, because it includes the exponent's highest set bit.
    const unsigned int top = exponentBits(c, position, first);
    for (unsigned int j = 0; j < n; ++j) t[j] = table[top][j];
    while (position > 0) {
        position -= window;
        // Squaring window times moves the exponent built so far left by window bits, making room
        // for the next group.
        for (unsigned int s = 0; s < window; ++s) mont.square(t, t);
        const unsigned int bits = exponentBits(c, position, window);
        if (bits != 0) mont.multiply(t, t, table[bits]);
    }
    mont.leave(a, dDigits, t);

    for (unsigned int i = 1; i < entries; ++i) secure_wipe(table[i], n * sizeof(Limb));
    secure_wipe(t, n * sizeof(Limb));
    wipe(base);
}

// Left-to-right exponentiation in 2-bit windows with a product and a division per step; serves
// the even moduli that Montgomery reduction cannot take.
void plainExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
              unsigned int dDigits) {
    // power[k] holds b^(k + 1) mod d, hence the group - 1 index below.
    NN_DIGIT power[3][MAX_NN_DIGITS] = {};
    NN_DIGIT t[MAX_NN_DIGITS] = {};
    NN_Mod(power[0], b, dDigits, d, dDigits);
    NN_ModMult(power[1], power[0], power[0], d, dDigits);
    NN_ModMult(power[2], power[1], power[0], d, dDigits);
    t[0] = 1;
    // Matters for d = 1, where the starting value must be 0.
    NN_Mod(t, t, dDigits, d, dDigits);

    cDigits = NN_Digits(c, cDigits);
    for (unsigned int i = cDigits; i-- > 0;) {
        NN_DIGIT ci = c[i];
        unsigned int ciBits = NN_DIGIT_BITS;
        if (i == cDigits - 1) {
            // Skips leading zero pairs. The loop ends because NN_Digits has trimmed zero digits,
            // so this one is nonzero. For ci = 5 it shifts 14 times and leaves 4 bits, 01 01: t
            // goes to b, then to b^4 * b = b^5.
            while ((ci >> (NN_DIGIT_BITS - 2)) == 0) {
                ci <<= 2;
                ciBits -= 2;
            }
        }
        for (unsigned int j = 0; j < ciBits; j += 2, ci <<= 2) {
            NN_ModMult(t, t, t, d, dDigits);
            NN_ModMult(t, t, t, d, dDigits);
            const unsigned int group = ci >> (NN_DIGIT_BITS - 2);
            if (group != 0) NN_ModMult(t, t, power[group - 1], d, dDigits);
        }
    }
    NN_Assign(a, t, dDigits);
    wipe(power);
    wipe(t);
}

}  // namespace

// Reads big-endian bytes from the end backwards. Bytes 01 02 03 04 05 give a[0] = 0x02030405 and
// a[1] = 1. Missing high digits become zero; bytes beyond the given digits are dropped without
// notice.
void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int len) {
    unsigned int i = 0;
    int j = static_cast<int>(len) - 1;
    for (; i < digits && j >= 0; ++i) {
        NN_DIGIT t = 0;
        for (unsigned int u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8)
            t |= static_cast<NN_DIGIT>(b[j]) << u;
        a[i] = t;
    }
    for (; i < digits; ++i) a[i] = 0;
}

// Inverse of NN_Decode: output is right-aligned, zero-filled at the front, and cut at the high end
// if len is too small.
void NN_Encode(unsigned char* a, unsigned int len, const NN_DIGIT* b, unsigned int digits) {
    unsigned int i = 0;
    int j = static_cast<int>(len) - 1;
    for (; i < digits && j >= 0; ++i) {
        const NN_DIGIT t = b[i];
        for (unsigned int u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8)
            a[j] = static_cast<unsigned char>(t >> u);
    }
    for (; j >= 0; --j) a[j] = 0;
}

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits) {
    for (unsigned int i = 0; i < digits; ++i) a[i] = b[i];
}

void NN_AssignZero(NN_DIGIT* a, unsigned int digits) {
    for (unsigned int i = 0; i < digits; ++i) a[i] = 0;
}

// Sets a to 2^b, or to zero if that bit lies outside the given digits.
void NN_Assign2Exp(NN_DIGIT* a, unsigned int b, unsigned int digits) {
    NN_AssignZero(a, digits);
    if (b >= digits * NN_DIGIT_BITS) return;
    a[b / NN_DIGIT_BITS] = NN_DIGIT{1} << (b % NN_DIGIT_BITS);
}

// Returns the carry out of the top digit, 0 or 1. Each digit is read before it is written, so a
// may be b or c.
NN_DIGIT NN_Add(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
    Wide carry = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        carry += static_cast<Wide>(b[i]) + c[i];
        a[i] = static_cast<NN_DIGIT>(carry);
        carry >>= NN_DIGIT_BITS;
    }
    return static_cast<NN_DIGIT>(carry);
}

NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
    NN_DIGIT borrow = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        // A negative difference wraps around in 64 bits, which sets bit 32; that bit is the next
        // borrow.
        const Wide diff = static_cast<Wide>(b[i]) - c[i] - borrow;
        a[i] = static_cast<NN_DIGIT>(diff);
        borrow = static_cast<NN_DIGIT>((diff >> NN_DIGIT_BITS) & 1);
    }
    return borrow;
}

// a receives 2 * digits digits. The product is built in a temporary, so a may overlap the
// operands.
void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
    NN_DIGIT t[2 * MAX_NN_DIGITS] = {};
    const unsigned int bDigits = NN_Digits(b, digits);
    const unsigned int cDigits = NN_Digits(c, digits);
    for (unsigned int i = 0; i < bDigits; ++i)
        t[i + cDigits] += NN_AddDigitMult(&t[i], &t[i], b[i], c, cDigits);
    NN_Assign(a, t, 2 * digits);
    wipe(t);
}

// Sets a = b + c * d and returns the digit carried out. The sum fits 64 bits even when every digit
// is at its maximum.
NN_DIGIT NN_AddDigitMult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d, unsigned int digits) {
    Wide carry = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        carry += static_cast<Wide>(c) * d[i] + b[i];
        a[i] = static_cast<NN_DIGIT>(carry);
        carry >>= NN_DIGIT_BITS;
    }
    return static_cast<NN_DIGIT>(carry);
}

NN_DIGIT NN_SubDigitMult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d, unsigned int digits) {
    NN_DIGIT borrow = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        const Wide product = static_cast<Wide>(c) * d[i] + borrow;
        const NN_DIGIT low = static_cast<NN_DIGIT>(product);
        // The comparison must precede the write below, since NN_Div passes the same array for a
        // and b. The sum can't wrap: the high half reaches 2^32 - 1 only when low is 0.
        borrow = static_cast<NN_DIGIT>(product >> NN_DIGIT_BITS) + (b[i] < low ? 1 : 0);
        a[i] = b[i] - low;
    }
    return borrow;
}

NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits) {
    // A shift of a whole digit or more returns 0 and leaves a untouched.
    if (c >= NN_DIGIT_BITS) return 0;
    NN_DIGIT carry = 0;
    for (unsigned int i = 0; i < digits; ++i) {
        const NN_DIGIT bi = b[i];
        a[i] = (bi << c) | carry;
        // Zero is handled apart, because shifting a digit by its full width is undefined.
        carry = c == 0 ? 0 : bi >> (NN_DIGIT_BITS - c);
    }
    return carry;
}

// Runs from the top digit down, so that each digit can pass its low bits to the one below. The
// bits shifted out are returned at the top of the digit.
NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits) {
    if (c >= NN_DIGIT_BITS) return 0;
    NN_DIGIT carry = 0;
    for (unsigned int i = digits; i-- > 0;) {
        const NN_DIGIT bi = b[i];
        a[i] = (bi >> c) | carry;
        carry = c == 0 ? 0 : bi << (NN_DIGIT_BITS - c);
    }
    return carry;
}

void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
            unsigned int dDigits) {
    const unsigned int ddDigits = NN_Digits(d, dDigits);
    // A zero divisor leaves both a and b unwritten.
    if (ddDigits == 0) return;

    // Normalise so that the divisor's top digit has its top bit set.
    const unsigned int shift = NN_DIGIT_BITS - NN_DigitBits(d[ddDigits - 1]);
    NN_DIGIT cc[DIV_DIGITS] = {};
    NN_DIGIT dd[MAX_NN_DIGITS] = {};
    NN_DIGIT quotient[DIV_DIGITS] = {};
    // The bits shifted out become an extra top digit, so the dividend has cDigits + 1 digits from
    // here on.
    cc[cDigits] = NN_LShift(cc, c, shift, cDigits);
    NN_LShift(dd, d, shift, ddDigits);
    const NN_DIGIT top = dd[ddDigits - 1];

    // Signed, because a dividend shorter than the divisor must skip the loop, giving quotient 0
    // and the dividend as remainder.
    for (int i = static_cast<int>(cDigits) - static_cast<int>(ddDigits); i >= 0; --i) {
        // The trial digit never exceeds the true one, so corrections only ever subtract.
        NN_DIGIT ai;
        // top + 1 would wrap to 0 here; dividing by 2^32 is the same as taking the upper digit.
        if (top == MAX_NN_DIGIT) {
            ai = cc[i + ddDigits];
        } else {
            NN_DigitDiv(&ai, &cc[i + ddDigits - 1], top + 1);
        }
        cc[i + ddDigits] -= NN_SubDigitMult(&cc[i], &cc[i], ai, dd, ddDigits);
        // Raises a trial digit that was too small. In decimal, 159 / 52 tries 15 / 6 = 2 and
        // leaves 55; one more subtraction gives 3, remainder 3.
        while (cc[i + ddDigits] != 0 || NN_Cmp(&cc[i], dd, ddDigits) >= 0) {
            ++ai;
            cc[i + ddDigits] -= NN_Sub(&cc[i], &cc[i], dd, ddDigits);
        }
        quotient[i] = ai;
    }

    NN_Assign(a, quotient, cDigits);
    NN_AssignZero(b, dDigits);
    // Undoes the normalising shift, which scaled the remainder but not the quotient. Writing
    // results only now lets them overlap the inputs.
    NN_RShift(b, cc, shift, ddDigits);

    secure_wipe(cc, (cDigits + 1) * sizeof(NN_DIGIT));
    secure_wipe(dd, ddDigits * sizeof(NN_DIGIT));
    secure_wipe(quotient, cDigits * sizeof(NN_DIGIT));
}

void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int bDigits, const NN_DIGIT* c, unsigned int cDigits) {
    NN_DIGIT quotient[DIV_DIGITS];
    NN_Div(quotient, a, b, bDigits, c, cDigits);
    secure_wipe(quotient, bDigits * sizeof(NN_DIGIT));
}

void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d, unsigned int digits) {
    NN_DIGIT t[2 * MAX_NN_DIGITS];
    NN_Mult(t, b, c, digits);
    NN_Mod(a, t, 2 * digits, d, digits);
    wipe(t);
}

// Computes b^c mod d. A zero modulus yields 0, and a zero exponent yields 1 mod d, which is 0 for
// d = 1. Both are caught first because montgomeryExp needs a nonzero exponent and a modulus length
// without leading zeros.
void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
               unsigned int dDigits) {
    const unsigned int ddDigits = NN_Digits(d, dDigits);
    const unsigned int cBits = NN_Bits(c, cDigits);
    if (ddDigits == 0) {
        NN_AssignZero(a, dDigits);
    } else if (cBits == 0) {
        NN_DIGIT one[MAX_NN_DIGITS] = {1};
        NN_Mod(a, one, dDigits, d, dDigits);
    } else if ((d[0] & 1) != 0) {
        montgomeryExp(a, b, c, cBits, d, dDigits, ddDigits);
    } else {
        plainExp(a, b, c, cDigits, d, dDigits);
    }
}

// Gives the inverse of b modulo c, provided the two share no factor; otherwise the result is no
// inverse. For b = 3 and c = 7 the loop runs three times and ends with u1 = 2 and negative set, so
// a = 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
void NN_ModInv(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
    // Extended Euclid keeping only the coefficient of b; its sign alternates each step.
    NN_DIGIT q[MAX_NN_DIGITS], t1[MAX_NN_DIGITS], t3[MAX_NN_DIGITS], u1[MAX_NN_DIGITS], u3[MAX_NN_DIGITS],
        v1[MAX_NN_DIGITS], v3[MAX_NN_DIGITS], w[2 * MAX_NN_DIGITS];
    NN_AssignZero(u1, digits);
    u1[0] = 1;
    NN_AssignZero(v1, digits);
    NN_Assign(u3, b, digits);
    NN_Assign(v3, c, digits);
    bool negative = false;
    while (!NN_Zero(v3, digits)) {
        NN_Div(q, t3, u3, digits, v3, digits);
        NN_Mult(w, q, v1, digits);
        // Since the signs alternate, the signed subtraction of Euclid's step becomes an addition
        // of magnitudes.
        NN_Add(t1, u1, w, digits);
        NN_Assign(u1, v1, digits);
        NN_Assign(v1, t1, digits);
        NN_Assign(u3, v3, digits);
        NN_Assign(v3, t3, digits);
        negative = !negative;
    }
    if (negative)
        NN_Sub(a, c, u1, digits);
    else
        NN_Assign(a, u1, digits);
    wipe(q);
    wipe(t1);
    wipe(t3);
    wipe(u1);
    wipe(u3);
    wipe(v1);
    wipe(v3);
    wipe(w);
}

// Euclid's algorithm. If b is smaller than c, the first pass merely swaps them: 12 and 18 go to 18
// and 12, then 12 and 6, then 6 and 0.
void NN_Gcd(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits) {
    NN_DIGIT t[MAX_NN_DIGITS], u[MAX_NN_DIGITS], v[MAX_NN_DIGITS];
    NN_Assign(u, b, digits);
    NN_Assign(v, c, digits);
    while (!NN_Zero(v, digits)) {
        NN_Mod(t, u, digits, v, digits);
        NN_Assign(u, v, digits);
        NN_Assign(v, t, digits);
    }
    NN_Assign(a, u, digits);
    wipe(t);
    wipe(u);
    wipe(v);
}

// Compares from the top digit down; the first difference decides.
int NN_Cmp(const NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits) {
    for (unsigned int i = digits; i-- > 0;) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

int NN_Zero(const NN_DIGIT* a, unsigned int digits) {
    for (unsigned int i = 0; i < digits; ++i)
        if (a[i] != 0) return 0;
    return 1;
}

// Counts digits without leading zeros; the value zero has none.
unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits) {
    while (digits > 0 && a[digits - 1] == 0) --digits;
    return digits;
}

// Position of the highest set bit plus one: digits {0, 5} give 32 + 3 = 35.
unsigned int NN_Bits(const NN_DIGIT* a, unsigned int digits) {
    digits = NN_Digits(a, digits);
    if (digits == 0) return 0;
    return (digits - 1) * NN_DIGIT_BITS + NN_DigitBits(a[digits - 1]);
}

unsigned int NN_DigitBits(NN_DIGIT a) {
    unsigned int bits = 0;
    for (; a != 0; a >>= 1) ++bits;
    return bits;
}

void NN_DigitMult(NN_DIGIT a[2], NN_DIGIT b, NN_DIGIT c) {
    const Wide product = static_cast<Wide>(b) * c;
    a[0] = static_cast<NN_DIGIT>(product);
    a[1] = static_cast<NN_DIGIT>(product >> NN_DIGIT_BITS);
}

// b[1] must be below c, or the quotient won't fit one digit and is cut. NN_Div meets this by
// dividing by top + 1. For b = {0, 1} and c = 2 the result is 0x80000000.
void NN_DigitDiv(NN_DIGIT* a, const NN_DIGIT b[2], NN_DIGIT c) {
    const Wide dividend = (static_cast<Wide>(b[1]) << NN_DIGIT_BITS) | b[0];
    *a = static_cast<NN_DIGIT>(dividend / c);
}
