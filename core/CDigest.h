#pragma once

#include <memory>

#include "core/Types.h"

namespace crypto {

// Incremental message digest over a one-block buffer. One object serves one message: any
// number of hashInit calls, then one hashFinal; the object is discarded afterwards, its buffers
// wiped.
class CDigest {
public:
    virtual ~CDigest();
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;

    // Feeds bytes offset .. offset + length - 1 of data; a length of 0 or less does nothing.
    void hashInit(const core::u1* data, const core::s8& offset, const core::s8& length);
    // Finishes the digest and copies hashLength() bytes to output. Does not reset the object.
    void hashFinal(core::u1* output);
    core::s8 hashLength() const;

protected:
    CDigest(core::s8 hashSize, core::s8 blockSize);

    // Transforms one full block; total counts the message bytes transformed before it (0 for
    // the first block, when the chaining state in hash is started afresh).
    virtual void TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) = 0;
    // Pads and transforms the last 0 .. blockSize bytes, leaving the digest in hash.
    virtual void TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total,
                                     core::u1* hash) = 0;

private:
    std::unique_ptr<core::u1[]> blockBuffer_;
    core::s8 buffered_ = 0;
    core::s8 total_ = 0;
    std::unique_ptr<core::u1[]> hashBuffer_;
    core::s8 hashSize_;
    core::s8 blockSize_;
};

}  // namespace crypto
