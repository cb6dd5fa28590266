/*
 * Converts between bytes and Base64 text through Poco's stream coders, with the whole value in
 * memory.
 */
#include "Base64.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace fake {

std::string base64Encode(const std::string& bytes) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    // Closing writes the last incomplete group and its padding; without it the end of the text
    // could be missing.
    encoder.close();
    return text.str();
}

std::string base64Decode(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    Poco::StreamCopier::copyToString(decoder, bytes);
    if (decoder.bad()) throw Poco::DataFormatException("not Base64");
    return bytes;
}

}  // namespace fake
