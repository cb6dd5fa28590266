#pragma once
// RSA with PKCS#1 v1.5 blocks on keys of up to 2048 bits. Every function returns a status code;
// output buffers hold at least k = (bits + 7) / 8 bytes. A key over 2048 bits or an input longer
// than k gives R_ERROR_LENGTH and nothing is written.

#include "core/nn.h"
#include "core/r_random.h"

constexpr int R_ERROR_DATA = 0x0401;
constexpr int R_ERROR_LENGTH = 0x0406;

struct R_RSA_PUBLIC_KEY {
    unsigned int bits;
    unsigned char modulus[MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MAX_RSA_MODULUS_LEN];
};

struct R_RSA_PRIVATE_KEY {
    unsigned int bits;
    unsigned char modulus[MAX_RSA_MODULUS_LEN];
    unsigned char publicExponent[MAX_RSA_MODULUS_LEN];
    unsigned char exponent[MAX_RSA_MODULUS_LEN];
    unsigned char prime[2][MAX_RSA_PRIME_LEN];
    unsigned char primeExponent[2][MAX_RSA_PRIME_LEN];
    unsigned char coefficient[MAX_RSA_PRIME_LEN];
};

// output = input^e mod n.
int RSAPublicBlock(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                   unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey);
// Block type 2 (random non-zero padding), then the public operation.
int RSAPublicEncrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                     unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey, R_RANDOM_STRUCT* randomStruct);
// The public operation, then the message of a block-type-1 block.
int RSAPublicDecrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                     unsigned int inputLen, const R_RSA_PUBLIC_KEY* publicKey);

// output = input^d mod n through the prime factors.
int RSAPrivateBlock(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                    unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey);
// Block type 1 (FF padding), then the private operation.
int RSAPrivateEncrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                      unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey);
// The private operation, then the message of a block-type-2 block (padding bytes not examined).
int RSAPrivateDecrypt(unsigned char* output, unsigned int* outputLen, const unsigned char* input,
                      unsigned int inputLen, const R_RSA_PRIVATE_KEY* privateKey);
