/*
 * Runs a block cipher over a message: TransformBlock handles whole blocks, and TransformFinalBlock
 * ends the message by adding or stripping padding. Both reach the derived class's one-block
 * transform with the stored key and chaining buffer. The key and encrypt mode must be set first,
 * and CBC needs the blocks in message order, since each one changes the chaining value for the
 * next.
 */
#include "core/CSymmAlgo.h"

#include <cstring>

#include "core/secure_wipe.h"

namespace crypto {

namespace {

constexpr core::s8 paddingMarker = 1;  // 80 then zero bytes
constexpr core::s8 paddingNone = 2;
constexpr core::s8 paddingPkcs5 = 3;
constexpr core::s8 paddingZeros = 4;

}  // namespace

CSymmAlgo::CSymmAlgo(core::s8 blockSize) : blockSize_(blockSize) {}

CSymmAlgo::~CSymmAlgo() { secure_wipe(key_.data(), key_.size()); }

void CSymmAlgo::SetKey(const core::u1* key, core::s8 length) {
    // Wiped before assign, which may free the old storage without clearing it.
    secure_wipe(key_.data(), key_.size());
    key_.assign(key, key + length);
}

// Keeps only the pointer, so the buffer must outlive the transforms; null turns chaining off.
void CSymmAlgo::SetIV(core::u1* iv) { iv_ = iv; }

void CSymmAlgo::SetEncryptMode(core::s8 mode) { encryptMode_ = mode; }

void CSymmAlgo::SetCipherMode(core::s8 mode) { cipherMode_ = mode; }

void CSymmAlgo::SetPaddingMode(core::s8 mode) { paddingMode_ = mode; }

core::s8 CSymmAlgo::GetKeyLength() const { return static_cast<core::s8>(key_.size()); }

bool CSymmAlgo::encrypting() const { return encryptMode_ == modeEncrypt; }

core::s8 CSymmAlgo::GetOutputLength(core::s8 inputLength) const {
    if (!encrypting()) {
        return inputLength;
    }
    const core::s8 whole = inputLength - inputLength % blockSize_;
    switch (paddingMode_) {
        case paddingMarker:
        case paddingPkcs5:
            // Padding is added even to whole blocks: with 8-byte blocks, inputs of 8 and 13 both
            // give 16.
            return whole + blockSize_;
        case paddingZeros:
            // Zeros only fill a partial block: 8 stays 8, 13 becomes 16.
            return whole == inputLength ? inputLength : whole + blockSize_;
        case paddingNone:
            return inputLength;
        default:
            return whole;
    }
}

core::s8 CSymmAlgo::TransformBlock(core::u1* input, core::s8 inputOffset, core::s8 count, core::u1* output,
                                   core::s8 outputOffset) {
    const bool chaining = cipherMode_ == cbc && iv_ != nullptr;
    std::vector<core::u1> ciphertext(static_cast<std::size_t>(blockSize_));
    for (core::s8 done = 0; done + blockSize_ <= count; done += blockSize_) {
        core::u1* in = input + inputOffset + done;
        core::u1* out = output + outputOffset + done;
        if (chaining && !encrypting()) {
            // Kept before the transform so that decrypting in place still chains on the ciphertext.
            std::memcpy(ciphertext.data(), in, ciphertext.size());
        }
        TransformBlockInternal(iv_, key_.data(), encryptMode_, input, inputOffset + done, output,
                               outputOffset + done);
        // Updated only after the transform, which still needs the previous chaining value.
        if (chaining) {
            std::memcpy(iv_, encrypting() ? out : ciphertext.data(), ciphertext.size());
        }
    }
    return count;
}

core::s8 CSymmAlgo::TransformFinalBlock(core::u1* input, core::s8 inputOffset, core::s8 count,
                                        core::u1* output, core::s8 outputOffset) {
    if (!encrypting()) {
        // The output needs room for the padding too, as it is decrypted before being stripped.
        TransformBlock(input, inputOffset, count, output, outputOffset);
        return stripPadding(output + outputOffset, count);
    }

    const core::s8 rest = count % blockSize_;
    const core::s8 whole = count - rest;
    core::s8 written = whole;
    TransformBlock(input, inputOffset, whole, output, outputOffset);
    if (paddingMode_ == paddingMarker || paddingMode_ == paddingPkcs5 ||
        (paddingMode_ == paddingZeros && rest != 0)) {
        std::vector<core::u1> last(static_cast<std::size_t>(blockSize_), 0);
        // An empty input may come without a buffer.
        if (rest > 0) std::memcpy(last.data(), input + inputOffset + whole, static_cast<std::size_t>(rest));
        if (paddingMode_ == paddingMarker) {
            last[static_cast<std::size_t>(rest)] = 0x80;
        } else if (paddingMode_ == paddingPkcs5) {
            // Each pad byte holds the pad length: with 8-byte blocks, 13 bytes leave a rest of 5,
            // so three bytes of 3 follow.
            std::memset(last.data() + rest, static_cast<int>(blockSize_ - rest),
                        static_cast<std::size_t>(blockSize_ - rest));
        }
        // Going through TransformBlock chains the padded block onto the last whole one.
        TransformBlock(last.data(), 0, blockSize_, output, outputOffset + whole);
        written += blockSize_;
    }
    return written;
}

// The padding is not checked, but the result never leaves 0 .. length: a caller uses it as a size.
core::s8 CSymmAlgo::stripPadding(const core::u1* output, core::s8 length) const {
    if (paddingMode_ == paddingMarker) {
        core::s8 end = length;
        // Bytes 41 42 80 00 stop at end 3, and dropping the marker gives 2; all zeros give 0.
        while (end > 0 && output[end - 1] == 0) {
            --end;
        }
        return end > 0 ? end - 1 : 0;
    }
    if (paddingMode_ == paddingPkcs5 && length > 0) {
        const core::s8 pad = output[length - 1];
        // A last byte of 3 in 16 bytes gives 13; a pad of 0 or beyond length strips nothing.
        return pad != 0 && pad <= length ? length - pad : length;
    }
    return length;
}

}  // namespace crypto
