#include "RepoClient/ByteCodec.h"

#include <Poco/Base64Encoder.h>

#include <array>
#include <sstream>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of each Base64 letter; -1 for every other byte.
constexpr std::array<std::int8_t, 256> base64Values = [] {
    std::array<std::int8_t, 256> values{};
    for (auto& value : values) value = -1;
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(letters[i])] = static_cast<std::int8_t>(i);
    return values;
}();

}  // namespace

ByteCodec::Bytes ByteCodec::fromHex(const std::string& text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        if (isBlank(c)) continue;
        const int value = hexValue(c);
        if (value < 0) return {};
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) return {};
    return bytes;
}

// Decoded by hand rather than through Poco's stream decoder: every slot poll decodes each card's
// certificates and keys, and the stream costs ten times as much.
ByteCodec::Bytes ByteCodec::fromBase64(const std::string& text) {
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int letters = 0;  // letters and "=" of the current group of four
    int padding = 0;  // only the last group may end in "="
    for (char c : text) {
        if (isBlank(c)) continue;
        if (padding > 0 && letters == 0) return {};
        if (c == '=') {
            if (letters < 2) return {};
            ++padding;
            group <<= 6;
        } else {
            const int value = base64Values[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0) return {};
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        if (++letters < 4) continue;
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
        group = 0;
        letters = 0;
    }
    return letters == 0 ? bytes : Bytes();
}

std::string ByteCodec::toBase64(const Bytes& bytes) {
    std::ostringstream sink;
    Poco::Base64Encoder encoder(sink);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    encoder.close();
    return sink.str();
}
