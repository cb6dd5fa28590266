#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Stable object labels derived from arbitrary bytes.
class CAttributedCertificate {
public:
    CAttributedCertificate() = delete;

    // The first 16 bytes of the SHA-1 digest as lowercase hex in GUID groups 8-4-4-4-12.
    static std::string DerivedUniqueName(const unsigned char* data, std::size_t length);
    static std::string DerivedUniqueName(const std::vector<unsigned char>& data);
};
