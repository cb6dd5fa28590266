/*
 * Declares a digest whose public calls live in the base class, which calls back into the two
 * overrides.
 */
#pragma once

#include "core/CDigest.h"

namespace crypto {

// Incremental SHA-1.
class CSHA1 : public CDigest {
public:
    CSHA1();

protected:
    void TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) override;
    void TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) override;
};

}  // namespace crypto
