#pragma once
// Multi-precision unsigned arithmetic on fixed arrays of 32-bit digits, least significant digit first.
// Nothing here allocates; every temporary lives on the stack and is wiped before returning.

#include <cstdint>

using NN_DIGIT = std::uint32_t;

constexpr unsigned int NN_DIGIT_BITS = 32;
constexpr NN_DIGIT MAX_NN_DIGIT = 0xFFFFFFFFu;
constexpr unsigned int MAX_RSA_MODULUS_BITS = 2048;
constexpr unsigned int MAX_RSA_MODULUS_LEN = (MAX_RSA_MODULUS_BITS + 7) / 8;
constexpr unsigned int MAX_RSA_PRIME_LEN = MAX_RSA_MODULUS_LEN / 2;
// One digit of headroom over the largest modulus; products use twice as many.
constexpr unsigned int MAX_NN_DIGITS = (MAX_RSA_MODULUS_LEN + 3) / 4 + 1;

void NN_Decode(NN_DIGIT* a, unsigned int digits, const unsigned char* b, unsigned int len);
void NN_Encode(unsigned char* a, unsigned int len, const NN_DIGIT* b, unsigned int digits);

void NN_Assign(NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits);
void NN_AssignZero(NN_DIGIT* a, unsigned int digits);
void NN_Assign2Exp(NN_DIGIT* a, unsigned int b, unsigned int digits);

NN_DIGIT NN_Add(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
NN_DIGIT NN_Sub(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
// a (2 * digits) = b * c.
void NN_Mult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
NN_DIGIT NN_AddDigitMult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d, unsigned int digits);
NN_DIGIT NN_SubDigitMult(NN_DIGIT* a, const NN_DIGIT* b, NN_DIGIT c, const NN_DIGIT* d, unsigned int digits);
NN_DIGIT NN_LShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits);
NN_DIGIT NN_RShift(NN_DIGIT* a, const NN_DIGIT* b, unsigned int c, unsigned int digits);

// a (cDigits) = c div d, b (dDigits) = c mod d. cDigits is at most 2 * MAX_NN_DIGITS + 2.
void NN_Div(NN_DIGIT* a, NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
            unsigned int dDigits);
void NN_Mod(NN_DIGIT* a, const NN_DIGIT* b, unsigned int bDigits, const NN_DIGIT* c, unsigned int cDigits);
void NN_ModMult(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, const NN_DIGIT* d, unsigned int digits);
void NN_ModExp(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int cDigits, const NN_DIGIT* d,
               unsigned int dDigits);
void NN_ModInv(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);
void NN_Gcd(NN_DIGIT* a, const NN_DIGIT* b, const NN_DIGIT* c, unsigned int digits);

int NN_Cmp(const NN_DIGIT* a, const NN_DIGIT* b, unsigned int digits);
int NN_Zero(const NN_DIGIT* a, unsigned int digits);
unsigned int NN_Digits(const NN_DIGIT* a, unsigned int digits);
unsigned int NN_Bits(const NN_DIGIT* a, unsigned int digits);
unsigned int NN_DigitBits(NN_DIGIT a);

// a[1]:a[0] = b * c.
void NN_DigitMult(NN_DIGIT a[2], NN_DIGIT b, NN_DIGIT c);
// a = (b[1]:b[0]) / c, for quotients that fit one digit.
void NN_DigitDiv(NN_DIGIT* a, const NN_DIGIT b[2], NN_DIGIT c);
