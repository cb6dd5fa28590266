#include "RepoClient/ByteCodec.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>

#include <cctype>
#include <iterator>
#include <sstream>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBase64Letter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

// The text without blanks when it is well-formed Base64 (whole groups of four, padding only at the
// end of the last group); empty otherwise.
std::string compactBase64(const std::string& text)
{
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!isBlank(c))
            compact.push_back(c);
    }
    if (compact.size() % 4 != 0)
        return {};
    const auto firstPad = compact.find('=');
    const auto dataEnd = firstPad == std::string::npos ? compact.size() : firstPad;
    if (compact.size() - dataEnd > 2)
        return {};
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (i < dataEnd ? !isBase64Letter(c) : c != '=')
            return {};
    }
    return compact;
}

} // namespace

ByteCodec::Bytes ByteCodec::fromHex(const std::string& text)
{
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;
    for (char c : text) {
        if (isBlank(c))
            continue;
        const int value = hexValue(c);
        if (value < 0)
            return {};
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0)
        return {};
    return bytes;
}

ByteCodec::Bytes ByteCodec::fromBase64(const std::string& text)
{
    const std::string compact = compactBase64(text);
    if (compact.empty())
        return {};
    std::istringstream source(compact);
    Poco::Base64Decoder decoder(source);
    return Bytes(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

std::string ByteCodec::toBase64(const Bytes& bytes)
{
    std::ostringstream sink;
    Poco::Base64Encoder encoder(sink);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    encoder.close();
    return sink.str();
}
