#pragma once

#include "core/CSymmAlgo.h"

namespace crypto {

// Triple-DES with a 16-byte (two-key) or 24-byte (three-key) key, 8-byte blocks.
class CTripleDES : public CSymmAlgo {
public:
    CTripleDES();

protected:
    void TransformBlockInternal(core::u1* iv, const core::u1* key, core::s8 encryptMode, core::u1* input,
                                core::s8 inputOffset, core::u1* output, core::s8 outputOffset) override;
};

}  // namespace crypto
