/*
 * Supplies Triple-DES to the block cipher base class, which walks the message and updates the
 * chaining value, while the code here applies that value to one block.
 */
#include "core/CTripleDES.h"

#include "core/algo_des.h"

namespace crypto {

namespace {
constexpr core::s8 blockSize = 8;
}  // namespace

CTripleDES::CTripleDES() : CSymmAlgo(blockSize) {}

void CTripleDES::TransformBlockInternal(core::u1* iv, const core::u1* key, core::s8 encryptMode,
                                        core::u1* input, core::s8 inputOffset, core::u1* output,
                                        core::s8 outputOffset) {
    core::u1* in = input + inputOffset;
    core::u1* out = output + outputOffset;
    if (iv != nullptr && encryptMode == modeEncrypt) {
        for (core::s8 i = 0; i < blockSize; ++i) {
            in[i] ^= iv[i];
        }
    }
    algo_DES_3DESProcess(static_cast<core::u1>(GetKeyLength()), key, in, out, static_cast<int>(encryptMode));
    // The XOR comes after the cipher here, and iv still holds the previous ciphertext because the
    // base replaces it only after this call.
    if (iv != nullptr && encryptMode != modeEncrypt) {
        for (core::s8 i = 0; i < blockSize; ++i) {
            out[i] ^= iv[i];
        }
    }
}

}  // namespace crypto
