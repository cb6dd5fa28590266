#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace pkcs11 {

// Blanks a fixed-length text field, then copies the first bytes of the text over its start, at
// most the field's length; no terminating zero.
template <std::size_t N>
void copyBlankPadded(CK_UTF8CHAR (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace pkcs11
