/*
 * Lays out the fixed-size blocks that go into a raw RSA operation, with the data right-aligned in
 * n bytes. The two type 1 paddings share one builder and differ only in the prefix they pass; the
 * zero-padded block is built separately. The mechanism lookups are independent of the builder and
 * keep no state beyond constant tables.
 */
#include "P11/device/RsaBlocks.h"

#include <algorithm>
#include <map>

#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

// From RFC 8017, section 9.2.
const std::vector<std::uint8_t> digest_md5_prefix{0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                  0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const std::vector<std::uint8_t> digest_sha1_prefix{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const std::vector<std::uint8_t> digest_sha256_prefix{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                     0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                     0x01, 0x05, 0x00, 0x04, 0x20};
const std::vector<std::uint8_t> digest_sha384_prefix{0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                     0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                     0x02, 0x05, 0x00, 0x04, 0x30};
const std::vector<std::uint8_t> digest_sha512_prefix{0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60,
                                                     0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                     0x03, 0x05, 0x00, 0x04, 0x40};

// 00 01, FF bytes, 00, then the parts.
std::unique_ptr<core::u1Array> typeOneBlock(std::size_t n, const std::vector<std::uint8_t>& prefix,
                                            const core::u1Array& data) {
    // Everything after the 00 separator. The limit below adds 3 for the leading 00, the 01 and the
    // separator, and is written as a sum because n - tail would wrap round for a small n.
    const std::size_t tail = prefix.size() + data.GetLength();
    if (tail + 3 > n) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
    // The first byte and the separator are not written below, so the layout relies on the new
    // array starting as zeros.
    auto block = std::make_unique<core::u1Array>(n);
    core::u1* bytes = block->GetBuffer();
    bytes[1] = 0x01;
    // For n = 256, a 19-byte prefix and a 32-byte hash, tail is 51: FF fills offsets 2 to 203, the
    // separator is at 204, the prefix starts at 205 and the hash at 224.
    std::fill(bytes + 2, bytes + n - tail - 1, 0xFF);
    std::copy(prefix.begin(), prefix.end(), bytes + n - tail);
    std::copy(data.GetBuffer(), data.GetBuffer() + data.GetLength(), bytes + n - data.GetLength());
    return block;
}

}  // namespace

const std::vector<std::uint8_t>& digestInfoPrefix(CK_MECHANISM_TYPE hashMechanism) {
    // Built once, at the first call. It points at the constants above, so the returned reference
    // outlives the call.
    static const std::map<CK_MECHANISM_TYPE, const std::vector<std::uint8_t>*> prefixes{
        {CKM_MD5, &digest_md5_prefix},       {CKM_SHA_1, &digest_sha1_prefix},
        {CKM_SHA256, &digest_sha256_prefix}, {CKM_SHA384, &digest_sha384_prefix},
        {CKM_SHA512, &digest_sha512_prefix},
    };
    const auto found = prefixes.find(hashMechanism);
    if (found == prefixes.end()) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    return *found->second;
}

CK_MECHANISM_TYPE hashOfPkcs1Signature(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_MD5_RSA_PKCS:
            return CKM_MD5;
        case CKM_SHA1_RSA_PKCS:
            return CKM_SHA_1;
        case CKM_SHA256_RSA_PKCS:
            return CKM_SHA256;
        case CKM_SHA384_RSA_PKCS:
            return CKM_SHA384;
        case CKM_SHA512_RSA_PKCS:
            return CKM_SHA512;
        default:
            // Passing this 0 on to digestInfoPrefix raises CKR_MECHANISM_INVALID, as its table has
            // no such entry.
            return 0;
    }
}

std::unique_ptr<core::u1Array> PadRSAPKCS1v15(const core::u1Array& data, std::size_t n) {
    return typeOneBlock(n, {}, data);
}

std::unique_ptr<core::u1Array> PadRSAX509(const core::u1Array& data, std::size_t n) {
    // Must come before the copy, whose offset n - length would wrap round. Data of exactly n bytes
    // is accepted and leaves no padding; 20 bytes in a block of 256 start at offset 236.
    if (data.GetLength() > n) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
    auto block = std::make_unique<core::u1Array>(n);
    std::copy(data.GetBuffer(), data.GetBuffer() + data.GetLength(),
              block->GetBuffer() + n - data.GetLength());
    return block;
}

std::unique_ptr<core::u1Array> EncodeHashForSigning(const core::u1Array& hash, std::size_t n,
                                                    CK_MECHANISM_TYPE hashMechanism) {
    // The prefix is looked up before the block is built, so an unknown mechanism is reported even
    // when the hash would not fit either.
    return typeOneBlock(n, digestInfoPrefix(hashMechanism), hash);
}

}  // namespace pkcs11
