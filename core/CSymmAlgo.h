#pragma once

#include <vector>

#include "core/Types.h"

namespace crypto {

// A block cipher with CBC chaining and padding on top of a one-block transform that the cipher
// class supplies. Encrypt mode 1 encrypts, 2 decrypts; cipher mode 1 is CBC, anything else no
// chaining; padding mode 1 is 80 then zeros, 2 none, 3 PKCS#5, 4 zeros.
//
// The chaining value is the caller's own buffer: CBC writes each block's ciphertext back into
// it, and encryption XORs the chaining value into the caller's input before transforming.
class CSymmAlgo {
public:
    virtual ~CSymmAlgo();
    CSymmAlgo(const CSymmAlgo&) = delete;
    CSymmAlgo& operator=(const CSymmAlgo&) = delete;

    void SetKey(const core::u1* key, core::s8 length);
    void SetIV(core::u1* iv);
    void SetEncryptMode(core::s8 mode);
    void SetCipherMode(core::s8 mode);
    void SetPaddingMode(core::s8 mode);

    // Bytes that TransformFinalBlock writes for an input of the given length.
    core::s8 GetOutputLength(core::s8 inputLength) const;
    // Transforms the whole blocks of count bytes; returns count.
    core::s8 TransformBlock(core::u1* input, core::s8 inputOffset, core::s8 count, core::u1* output,
                            core::s8 outputOffset);
    // Transforms the rest of a message and adds (encrypting) or strips (decrypting) the padding;
    // returns the number of output bytes.
    core::s8 TransformFinalBlock(core::u1* input, core::s8 inputOffset, core::s8 count, core::u1* output,
                                 core::s8 outputOffset);

protected:
    static constexpr core::s8 modeEncrypt = 1;

    explicit CSymmAlgo(core::s8 blockSize);

    // One block from input + inputOffset to output + outputOffset. With a chaining value set it
    // is XORed into the input before encrypting, or into the output after decrypting.
    virtual void TransformBlockInternal(core::u1* iv, const core::u1* key, core::s8 encryptMode,
                                        core::u1* input, core::s8 inputOffset, core::u1* output,
                                        core::s8 outputOffset) = 0;

    core::s8 GetKeyLength() const;

private:
    static constexpr core::s8 cbc = 1;

    bool encrypting() const;
    core::s8 stripPadding(const core::u1* output, core::s8 length) const;

    core::u1* iv_ = nullptr;
    std::vector<core::u1> key_;
    core::s8 blockSize_;
    core::s8 cipherMode_ = cbc;
    core::s8 paddingMode_ = 3;
    core::s8 encryptMode_ = 0;
};

}  // namespace crypto
