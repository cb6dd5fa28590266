/*
 * Runs crypto::CTripleDES forwards and backwards and compares the results with fixed ciphertext,
 * with OpenSSL and with the original plaintext. Whole messages go through finalBlock, which builds
 * a new cipher per call, so no key, IV or mode carries over between cases. The tests of chaining
 * call TransformBlock directly instead, because they have to look at the IV and input buffers that
 * the cipher changes while it works. Padding is checked from both sides by pairing one padding
 * mode with mode 2, which adds and removes nothing.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "HexBytes.h"
#include "RandomBytes.h"
#include "core/CTripleDES.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr core::s8 encrypt = 1;
constexpr core::s8 decrypt = 2;

// Three different 8-byte keys in a row. The first 16 bytes also serve as a two-key key.
const Bytes threeKeys = testhex::bytes("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");

struct Outcome {
    Bytes output;
    // The value TransformFinalBlock returned, kept unclamped so that a test can tell a negative
    // result from 0.
    core::s8 length;
};

// One TransformFinalBlock over the whole input, with a fresh cipher and an IV of zeros unless
// chaining is switched off.
Outcome finalBlock(core::s8 mode, core::s8 padding, Bytes input, Bytes iv = Bytes(8, 0),
                   const Bytes& key = threeKeys) {
    // Input and IV are taken by value because the cipher writes into the buffers it is given: CBC
    // XORs the input in place and moves the IV on. The copies keep the caller's data intact, and
    // the IV copy lives as long as the cipher that refers to it.
    crypto::CTripleDES cipher;
    cipher.SetKey(key.data(), static_cast<core::s8>(key.size()));
    cipher.SetEncryptMode(mode);
    cipher.SetPaddingMode(padding);
    // An empty IV means SetIV is not called at all, which is a different state from an IV of eight
    // zeros: without an IV even CBC does not chain.
    if (!iv.empty()) {
        cipher.SetIV(iv.data());
    }
    // One block of room more than the cipher asks for.
    Bytes output(static_cast<std::size_t>(cipher.GetOutputLength(static_cast<core::s8>(input.size()))) + 8);
    const core::s8 length =
        cipher.TransformFinalBlock(input.data(), 0, static_cast<core::s8>(input.size()), output.data(), 0);
    // Cast directly, a negative length would become a huge size, so it is cut to 0 here.
    output.resize(static_cast<std::size_t>(std::max<core::s8>(length, 0)));
    return {output, length};
}

// Reference result from OpenSSL: CBC with an IV of zeros and OpenSSL's default padding, which
// matches padding mode 3. The key must have 24 bytes, since EVP_des_ede3_cbc reads that many
// whatever the vector holds.
Bytes openssl3desCbc(const Bytes& key, const Bytes& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const Bytes iv(8, 0);
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv.data());
    // The padding adds 1 to 8 bytes, so one block more than the input is enough.
    Bytes out(input.size() + 8);
    int written = 0;
    int last = 0;
    EVP_EncryptUpdate(ctx, out.data(), &written, input.data(), static_cast<int>(input.size()));
    // The padded last block goes behind what the update wrote; the two counts together give the
    // final size.
    EVP_EncryptFinal_ex(ctx, out.data() + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace

// Sixteen bytes already fill two blocks, so the padding adds a third one and the result has 24
// bytes. The second cipher sets neither padding nor cipher mode and must give the same bytes.
TEST(CTripleDES, DefaultsAreCbcWithPkcs5Padding) {
    const Bytes zeros(16, 0);
    const Outcome encrypted = finalBlock(encrypt, 3, zeros);
    EXPECT_EQ(encrypted.length, 24);
    EXPECT_EQ(testhex::hex(encrypted.output), "4eba739c998bcb60e2d0843176eb09d200efc3b88de24761");

    // The same through an object left at its defaults.
    crypto::CTripleDES cipher;
    cipher.SetKey(threeKeys.data(), 24);
    cipher.SetEncryptMode(encrypt);
    Bytes iv(8, 0);
    cipher.SetIV(iv.data());
    Bytes input(zeros);
    Bytes output(24);
    EXPECT_EQ(cipher.TransformFinalBlock(input.data(), 0, 16, output.data(), 0), 24);
    EXPECT_EQ(testhex::hex(output), testhex::hex(encrypted.output));
    EXPECT_EQ(cipher.GetOutputLength(16), 24);
    // The length is rounded up to the next multiple of 8 and grows even when the input is already
    // aligned: 13 gives 16, but 16 gives 24.
    EXPECT_EQ(cipher.GetOutputLength(13), 16);

    const Outcome decrypted = finalBlock(decrypt, 3, encrypted.output);
    EXPECT_EQ(decrypted.length, 16);
    EXPECT_EQ(testhex::hex(decrypted.output), testhex::hex(zeros));
}

// Sizes 0 to 40 cover each remainder modulo 8 and the aligned sizes, where a full block of padding
// is added. The fixed seed gives the same messages on each run.
TEST(CTripleDES, CbcWithPkcs5MatchesOpensslForEveryLength) {
    std::mt19937 random(3);
    for (const Bytes& key : {threeKeys, Bytes(threeKeys.begin(), threeKeys.begin() + 16)}) {
        Bytes openSslKey(key);
        if (key.size() == 16) {
            // A 16-byte key uses its first 8 bytes again as the third key. OpenSSL needs that
            // written out, so the first key is appended.
            openSslKey.insert(openSslKey.end(), key.begin(), key.begin() + 8);
        }
        for (std::size_t size = 0; size <= 40; ++size) {
            const Bytes message = randomBytes(random, size);
            const Outcome encrypted = finalBlock(encrypt, 3, message, Bytes(8, 0), key);
            EXPECT_EQ(testhex::hex(encrypted.output), testhex::hex(openssl3desCbc(openSslKey, message)))
                << size << " bytes, key of " << key.size();
            const Outcome decrypted = finalBlock(decrypt, 3, encrypted.output, Bytes(8, 0), key);
            EXPECT_EQ(testhex::hex(decrypted.output), testhex::hex(message));
        }
    }
}

// The cipher works on the caller's memory: after a call the IV buffer holds the last ciphertext
// block, ready for the next call, and the input has been overwritten. The IV buffer must therefore
// outlive its use by the cipher.
TEST(CTripleDES, CbcChainsThroughTheCallersBuffers) {
    crypto::CTripleDES cipher;
    cipher.SetKey(threeKeys.data(), 24);
    cipher.SetEncryptMode(encrypt);
    Bytes iv = testhex::bytes("1122334455667788");
    cipher.SetIV(iv.data());
    const Bytes plaintext = testhex::bytes("0001020304050607 08090a0b0c0d0e0f");
    Bytes input(plaintext);
    Bytes output(16);
    EXPECT_EQ(cipher.TransformBlock(input.data(), 0, 16, output.data(), 0), 16);

    EXPECT_EQ(testhex::hex(iv), testhex::hex(Bytes(output.begin() + 8, output.end())))
        << "the IV buffer holds the last ciphertext block";
    Bytes expectedInput(plaintext);
    // The IV is spelled out again because the buffer passed to the cipher no longer holds it.
    const Bytes firstIv = testhex::bytes("1122334455667788");
    for (int i = 0; i < 8; ++i) {
        expectedInput[i] ^= firstIv[i];
        // The second block is chained with the first ciphertext block, which is output[0] to
        // output[7].
        expectedInput[8 + i] ^= output[i];
    }
    EXPECT_EQ(testhex::hex(input), testhex::hex(expectedInput)) << "each input block is XORed in place";

    // Decrypting in place, chained from the same first IV, gives the plaintext back.
    crypto::CTripleDES decipher;
    decipher.SetKey(threeKeys.data(), 24);
    decipher.SetEncryptMode(decrypt);
    Bytes decryptIv(firstIv);
    decipher.SetIV(decryptIv.data());
    Bytes inPlace(output);
    decipher.TransformBlock(inPlace.data(), 0, 16, inPlace.data(), 0);
    EXPECT_EQ(testhex::hex(inPlace), testhex::hex(plaintext));
    // Decryption also leaves the last ciphertext block in the IV. In place, the plaintext has
    // overwritten that block by then, so the cipher has to save it before writing.
    EXPECT_EQ(testhex::hex(decryptIv), testhex::hex(Bytes(output.begin() + 8, output.end())));
}

TEST(CTripleDES, WithoutCbcTheIvStaysAndEveryBlockIsAlone) {
    const Bytes block = testhex::bytes("0001020304050607");
    const Bytes twoSame = testhex::bytes("0001020304050607 0001020304050607");

    // Another cipher mode: a set IV is XORed into every block and never changes.
    crypto::CTripleDES cipher;
    cipher.SetKey(threeKeys.data(), 24);
    cipher.SetEncryptMode(encrypt);
    cipher.SetCipherMode(2);
    Bytes iv = testhex::bytes("ffffffffffffffff");
    cipher.SetIV(iv.data());
    Bytes input(twoSame);
    Bytes output(16);
    cipher.TransformBlock(input.data(), 0, 16, output.data(), 0);
    EXPECT_EQ(testhex::hex(iv), "ffffffffffffffff");
    // Equal plaintext blocks give equal ciphertext blocks here; under CBC the second would depend
    // on the first.
    EXPECT_EQ(testhex::hex(output.data(), 8), testhex::hex(output.data() + 8, 8));

    // No IV at all: even CBC transforms each block alone.
    const Outcome noIv = finalBlock(encrypt, 2, twoSame, {});
    EXPECT_EQ(testhex::hex(noIv.output.data(), 8), testhex::hex(noIv.output.data() + 8, 8));
    // The IV of ff bytes inverts each plaintext block before encryption, so the result must differ
    // from the one without an IV.
    EXPECT_NE(testhex::hex(noIv.output.data(), 8), testhex::hex(output.data(), 8));
}

// Each message counts up from 1, so its last block is easy to recognise. With 13 bytes it starts
// 09 to 0d and has 3 bytes to fill: mode 1 writes 80 00 00, mode 3 writes 03 03 03 and mode 4
// writes zeros. With 16 bytes, modes 1 and 3 add a whole block, while modes 2 and 4 add nothing.
TEST(CTripleDES, PaddingModes) {
    struct Case {
        core::s8 padding;
        std::size_t inputSize;
        core::s8 expectedLength;
        const char* lastPlainBlock;  // what the final block held before encryption
    };
    const Case cases[] = {
        {1, 13, 16, "090a0b0c0d 800000"}, {1, 16, 24, "8000000000000000"}, {2, 16, 16, "090a0b0c0d0e0f10"},
        {3, 13, 16, "090a0b0c0d 030303"}, {3, 16, 24, "0808080808080808"}, {4, 16, 16, "090a0b0c0d0e0f10"},
        {4, 13, 16, "090a0b0c0d 000000"},
    };
    for (const Case& c : cases) {
        Bytes message(c.inputSize);
        for (std::size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<std::uint8_t>(i + 1);
        }
        const Outcome encrypted = finalBlock(encrypt, c.padding, message, {});
        ASSERT_EQ(encrypted.length, c.expectedLength)
            << "padding " << c.padding << ", " << c.inputSize << " bytes";
        // Decrypting with mode 2 leaves the padding in place, so it can be inspected.
        const Outcome raw = finalBlock(decrypt, 2, encrypted.output, {});
        // The last 16 hex digits are the last 8 bytes.
        EXPECT_EQ(testhex::hex(raw.output).substr(raw.output.size() * 2 - 16),
                  testhex::hex(testhex::bytes(c.lastPlainBlock)))
            << "padding " << c.padding << ", " << c.inputSize << " bytes";
    }
}

// Encrypting with mode 2 puts the chosen bytes at the end unchanged, so malformed padding can be
// tested too. Mode 1 cuts at the 80 marker: 41 80 00 and so on leaves 1 byte. Mode 3 takes the
// last byte as a count: 01 leaves 7 of 8, while 00 or 09 leaves all 8. Zeros added by mode 4 are
// not removed, as they cannot be told from data.
TEST(CTripleDES, PaddingRemoval) {
    struct Case {
        core::s8 padding;
        const char* plaintext;  // encrypted with no padding, then decrypted with the given mode
        core::s8 expectedLength;
    };
    const Case cases[] = {
        {1, "4180000000000000", 1},
        {1, "4142434445464780", 7},
        {1, "0000000000000000 0000000000000000", 0},  // no marker at all
        {3, "4142434445464701", 7},
        {3, "0808080808080808", 0},
        {3, "4142434445464700", 8},                   // 0 is no padding
        {3, "4142434445464709", 8},                   // longer than the output
        {3, "41424344454647ff 4142434445464710", 0},  // exactly the output length
        {3, "", 0},
        {1, "", 0},
        {2, "4142434445464703", 8},
        {4, "4142434445000000", 8},
    };
    for (const Case& c : cases) {
        const Bytes plaintext = testhex::bytes(c.plaintext);
        const Outcome encrypted = finalBlock(encrypt, 2, plaintext);
        const Outcome decrypted = finalBlock(decrypt, c.padding, encrypted.output);
        EXPECT_EQ(decrypted.length, c.expectedLength) << "padding " << c.padding << " of " << c.plaintext;
    }
}
