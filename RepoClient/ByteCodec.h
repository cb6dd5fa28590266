#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hex and Base64 codecs for the byte members of the card records and the signature request.
// Neither decoder raises: text that does not decode gives an empty result.
class ByteCodec {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Hex digit pairs in either case; space, tab, CR and LF are skipped. Anything else, or an odd
    // digit count, gives an empty result.
    static Bytes fromHex(const std::string& text);

    // Standard Base64 with "=" padding; space, tab, CR and LF are skipped. A character outside the
    // alphabet, misplaced padding or a short last group gives an empty result.
    static Bytes fromBase64(const std::string& text);

    // Standard Base64 with "=" padding on one line.
    static std::string toBase64(const Bytes& bytes);
};
