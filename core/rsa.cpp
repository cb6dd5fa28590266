/*
 * Carries out RSA encryption and decryption with padded blocks. The two block functions do the
 * modular arithmetic: they decode byte arrays into digits, refuse an input that is not below the
 * modulus, exponentiate and encode a result of k bytes, the modulus length. The encrypting
 * functions build a padded block and pass it to a block function, while the decrypting ones run
 * the block function first and then strip the padding through a shared helper.
 */
#include "core/rsa.h"

#include <cstring>

#include "core/secure_wipe.h"

namespace {

// Modulus length in bytes, or 0 when the key is longer than the arrays can hold.
unsigned int modulusLength(unsigned int bits) {
    // Widened to 64 bits so that adding 7 cannot wrap for a huge bit count. 1024 bits give 128
    // bytes, 1025 give 129.
    const unsigned long long k = (static_cast<unsigned long long>(bits) + 7) / 8;
    return k > MAX_RSA_MODULUS_LEN ? 0 : static_cast<unsigned int>(k);
}

bool fits(unsigned int bits, unsigned int inputLen) {
    const unsigned int k = modulusLength(bits);
    // A k of zero stands for an oversized key, and a key of zero bits gives it too.
    return k != 0 && inputLen <= k;
}

// Taking the array by reference keeps its length in the type, so sizeof covers the whole array and
// a plain pointer does not compile.
template <typename T, unsigned int N>
void wipe(T (&array)[N]) {
    secure_wipe(array, sizeof(array));
}

// Runs a block operation into a local block and hands it to the unpadding step.
template <typename Key, typename Operation, typename Unpad>
int recover(unsigned char* output, unsigned int* outputLen, const unsigned char* input, unsigned int inputLen,
            const Key* key, Operation operation, Unpad unpad) {
    if (!fits(key->bits, inputLen)) return R_ERROR_LENGTH;
    unsigned char block[MAX_RSA_MODULUS_LEN] = {};
    unsigned int blockLen = 0;
    // The operation writes k bytes, which the length check has bounded by the block size.
    // Unpadding runs only on success, but the wipe runs either way.
    int status = operation(block, &blockLen, input, inputLen, key);
    if (status == 0) status = unpad(output, outputLen, block, blockLen);
    wipe(block);
    return status;
}

// Message of a block 00 01 FF... 00 M with at least eight FF bytes.
int unpadType1(unsigned char* output, unsigned int* outputLen, const unsigned char* block, unsigned int k) {
    // Eleven bytes is the smallest block: three fixed ones and eight of padding. This also keeps
    // the index arithmetic below from wrapping.
    if (k < 11 || block[0] != 0 || block[1] != 1) return R_ERROR_DATA;
    // The scan stops at index k - 1 at the latest, so the separator test stays inside the block.
    unsigned int i = 2;
    while (i < k - 1 && block[i] == 0xFF) ++i;
    if (block[i] != 0) return R_ERROR_DATA;
    ++i;
    *outputLen = k - i;
    // Enforces the eight padding bytes: with k = 128, a message of up to 117 bytes passes. The
    // length is already stored here, so callers may use it only when the status is 0.
    if (*outputLen + 11 > k) return R_ERROR_DATA;
    std::memcpy(output, block + i, *outputLen);
    return 0;
}

// Message of a block 00 02 PS 00 M; the padding bytes themselves are not examined.
int unpadType2(unsigned char* output, unsigned int* outputLen, const unsigned char* block, unsigned int k) {
    if (k < 11 || block[0] != 0 || block[1] != 2) return R_ERROR_DATA;
    // The separator is sought up to index k - 2, so at least one message byte has to follow it.
    unsigned int i = 2;
    while (i <= k - 2 && block[i] != 0) ++i;
    if (i > k - 2) return R_ERROR_DATA;
    ++i;
    *outputLen = k - i;
    // Passes only when the zero is at index 10 or later, leaving indexes 2 to 9 for padding.
    if (*outputLen + 11 > k) return R_ERROR_DATA;
    std::memcpy(output, block + i, *outputLen);
    return 0;
}

}  // namespace

int RSAPublicBlock(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                   unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey) {
    if (!fits(publicKey->bits, inputLen)) return R_ERROR_LENGTH;
    const unsigned int k = modulusLength(publicKey->bits);
    NN_DIGIT c[MAX_NN_DIGITS], e[MAX_NN_DIGITS], m[MAX_NN_DIGITS], n[MAX_NN_DIGITS];
    // Everything is decoded into digits before output is written, so input and output may share a
    // buffer.
    NN_Decode(m, MAX_NN_DIGITS, input, inputLen);
    NN_Decode(n, MAX_NN_DIGITS, publicKey->modulus, k);
    NN_Decode(e, MAX_NN_DIGITS, publicKey->exponent, k);
    const unsigned int nDigits = NN_Digits(n, MAX_NN_DIGITS);
    const unsigned int eDigits = NN_Digits(e, MAX_NN_DIGITS);

    int status = R_ERROR_DATA;
    // A value of n or more would be reduced by the exponentiation and could not be recovered from
    // the result.
    if (NN_Cmp(m, n, MAX_NN_DIGITS) < 0) {
        NN_ModExp(c, m, e, eDigits, n, nDigits);
        *outputLen = k;
        NN_Encode(output, k, c, nDigits);
        status = 0;
    }
    // Depending on the direction, m or c holds the plaintext; n and e come from the public key.
    wipe(c);
    wipe(m);
    return status;
}

int RSAPrivateBlock(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                    unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey) {
    if (!fits(privateKey->bits, inputLen)) return R_ERROR_LENGTH;
    const unsigned int k = modulusLength(privateKey->bits);
    // Length in bytes of one prime, half the modulus bits rounded up: 2048 bits give 1024, hence
    // 128 bytes. Shorter keys use just the first h bytes of each prime-sized field.
    const unsigned int h = ((privateKey->bits + 1) / 2 + 7) / 8;

    NN_DIGIT c[MAX_NN_DIGITS], n[MAX_NN_DIGITS], p[MAX_NN_DIGITS], q[MAX_NN_DIGITS], dP[MAX_NN_DIGITS],
        dQ[MAX_NN_DIGITS], qInv[MAX_NN_DIGITS], cP[MAX_NN_DIGITS], cQ[MAX_NN_DIGITS], mP[MAX_NN_DIGITS],
        mQ[MAX_NN_DIGITS], t[MAX_NN_DIGITS], hq[2 * MAX_NN_DIGITS];
    NN_Decode(c, MAX_NN_DIGITS, input, inputLen);
    NN_Decode(n, MAX_NN_DIGITS, privateKey->modulus, k);
    NN_Decode(p, MAX_NN_DIGITS, privateKey->prime[0], h);
    NN_Decode(q, MAX_NN_DIGITS, privateKey->prime[1], h);
    NN_Decode(dP, MAX_NN_DIGITS, privateKey->primeExponent[0], h);
    NN_Decode(dQ, MAX_NN_DIGITS, privateKey->primeExponent[1], h);
    NN_Decode(qInv, MAX_NN_DIGITS, privateKey->coefficient, h);
    // Digits above those filled in below must read as zero: NN_Mult reads factorDigits of t and
    // NN_Add reads nDigits of mQ.
    NN_AssignZero(cP, MAX_NN_DIGITS);
    NN_AssignZero(cQ, MAX_NN_DIGITS);
    NN_AssignZero(mP, MAX_NN_DIGITS);
    NN_AssignZero(mQ, MAX_NN_DIGITS);
    NN_AssignZero(t, MAX_NN_DIGITS);
    NN_AssignZero(hq, 2 * MAX_NN_DIGITS);
    const unsigned int nDigits = NN_Digits(n, MAX_NN_DIGITS);
    const unsigned int pDigits = NN_Digits(p, MAX_NN_DIGITS);
    const unsigned int qDigits = NN_Digits(q, MAX_NN_DIGITS);
    const unsigned int factorDigits = pDigits > qDigits ? pDigits : qDigits;

    int status = R_ERROR_DATA;
    if (NN_Cmp(c, n, MAX_NN_DIGITS) < 0) {
        // Chinese remainder method: two exponentiations with half-size moduli and exponents cost
        // far less than one modulo n. The key's full exponent is not used.
        NN_Mod(cP, c, nDigits, p, pDigits);
        NN_Mod(cQ, c, nDigits, q, qDigits);
        NN_ModExp(mP, cP, dP, NN_Digits(dP, MAX_NN_DIGITS), p, pDigits);
        NN_ModExp(mQ, cQ, dQ, NN_Digits(dQ, MAX_NN_DIGITS), q, qDigits);

        // h = (mP - mQ) mod p; mQ is reduced first because q may be the larger prime.
        NN_Mod(t, mQ, qDigits, p, pDigits);
        // Digits are unsigned, so a negative difference is formed as p - (t - mP): with p = 11, mP
        // = 3 and t = 5 this gives 9.
        if (NN_Cmp(mP, t, pDigits) >= 0) {
            NN_Sub(t, mP, t, pDigits);
        } else {
            NN_Sub(t, t, mP, pDigits);
            NN_Sub(t, p, t, pDigits);
        }
        // Needs qInv to be the inverse of q modulo p, so that the final sum equals mP modulo p and
        // mQ modulo q. With p = 11, q = 7, qInv = 8, mP = 3 and mQ = 5, h is 9 * 8 mod 11 = 6 and
        // m is 6 * 7 + 5 = 47.
        NN_ModMult(t, t, qInv, p, pDigits);

        // m = h * q + mQ, below n.
        NN_Mult(hq, t, q, factorDigits);
        // The largest sum is (p - 1) * q + q - 1 = n - 1, so it fits nDigits and the carry can be
        // ignored.
        NN_Add(hq, hq, mQ, nDigits);
        *outputLen = k;
        NN_Encode(output, k, hq, nDigits);
        status = 0;
    }

    wipe(c);
    wipe(p);
    wipe(q);
    wipe(dP);
    wipe(dQ);
    wipe(qInv);
    wipe(cP);
    wipe(cQ);
    wipe(mP);
    wipe(mQ);
    wipe(t);
    wipe(hq);
    return status;
}

int RSAPublicEncrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                     unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey,
                     R_RANDOM_STRUCT* randomStruct) {
    const unsigned int k = modulusLength(publicKey->bits);
    // The addition is done in 64 bits so that a huge inputLen cannot wrap and pass. With k = 256,
    // up to 245 bytes are accepted.
    if (k == 0 || static_cast<unsigned long long>(inputLen) + 11 > k) return R_ERROR_LENGTH;

    unsigned char block[MAX_RSA_MODULUS_LEN] = {};
    unsigned char byte = 0;
    int status = 0;
    block[1] = 2;
    // Index of the separator, already zero from the initialiser. With k = 128 and 100 input bytes
    // it is 27: padding fills 2 to 26 and the message starts at 28.
    const unsigned int paddingEnd = k - inputLen - 1;
    // Zero bytes are drawn again because unpadding takes the first zero as the separator. A
    // generator error ends both loops.
    for (unsigned int i = 2; i < paddingEnd && status == 0; ++i) {
        do {
            status = R_GenerateBytes(&byte, 1, randomStruct);
        } while (status == 0 && byte == 0);
        block[i] = byte;
    }
    if (status == 0) {
        std::memcpy(block + paddingEnd + 1, input, inputLen);
        status = RSAPublicBlock(output, outputLen, block, k, publicKey);
    }
    secure_wipe(&byte, sizeof(byte));
    wipe(block);
    return status;
}

int RSAPrivateEncrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                      unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey) {
    const unsigned int k = modulusLength(privateKey->bits);
    if (k == 0 || static_cast<unsigned long long>(inputLen) + 11 > k) return R_ERROR_LENGTH;

    unsigned char block[MAX_RSA_MODULUS_LEN] = {};
    block[1] = 1;
    const unsigned int paddingEnd = k - inputLen - 1;
    // The length check makes paddingEnd at least 10, so eight or more FF bytes are written.
    std::memset(block + 2, 0xFF, paddingEnd - 2);
    std::memcpy(block + paddingEnd + 1, input, inputLen);
    const int status = RSAPrivateBlock(output, outputLen, block, k, privateKey);
    wipe(block);
    return status;
}

int RSAPublicDecrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                     unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey) {
    // Pairs with RSAPrivateEncrypt; a type 2 block gives R_ERROR_DATA.
    return recover(output, outputLen, input, inputLen, publicKey, RSAPublicBlock, unpadType1);
}

int RSAPrivateDecrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                      unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey) {
    // Pairs with RSAPublicEncrypt; on success the message is at most k - 11 bytes.
    return recover(output, outputLen, input, inputLen, privateKey, RSAPrivateBlock, unpadType2);
}
