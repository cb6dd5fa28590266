#include "core/CDigest.h"

#include <algorithm>
#include <cstring>

#include "core/secure_wipe.h"

namespace crypto {

CDigest::CDigest(core::s8 hashSize, core::s8 blockSize)
    : blockBuffer_(std::make_unique<core::u1[]>(static_cast<std::size_t>(blockSize))),
      hashBuffer_(std::make_unique<core::u1[]>(static_cast<std::size_t>(hashSize))),
      hashSize_(hashSize),
      blockSize_(blockSize) {}

// The buffers hold the last bytes of the message and the chaining state, and a message may be a
// secret, such as the seed of the random generator.
CDigest::~CDigest() {
    secure_wipe(blockBuffer_.get(), static_cast<std::size_t>(blockSize_));
    secure_wipe(hashBuffer_.get(), static_cast<std::size_t>(hashSize_));
}

void CDigest::hashInit(const core::u1* data, const core::s8& offset, const core::s8& length) {
    core::s8 position = offset;
    core::s8 left = length;
    while (left > 0) {
        // A full block is transformed only once more input arrives, so hashFinal always has the
        // last bytes of a non-empty message to pad.
        if (buffered_ == blockSize_) {
            TransformBlock(blockBuffer_.get(), total_, hashBuffer_.get());
            total_ += blockSize_;
            buffered_ = 0;
        }
        const core::s8 chunk = std::min(left, blockSize_ - buffered_);
        std::memcpy(blockBuffer_.get() + buffered_, data + position, static_cast<std::size_t>(chunk));
        buffered_ += chunk;
        position += chunk;
        left -= chunk;
    }
}

void CDigest::hashFinal(core::u1* output) {
    TransformFinalBlock(blockBuffer_.get(), buffered_, total_, hashBuffer_.get());
    std::memcpy(output, hashBuffer_.get(), static_cast<std::size_t>(hashSize_));
}

core::s8 CDigest::hashLength() const { return hashSize_; }

}  // namespace crypto
