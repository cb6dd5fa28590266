/*
 * Holds bytes in one std::string and walks them by character in Limit and Replace, which both take
 * the length of each step from GetCharacterLen. The lead byte alone decides that length; the bytes
 * after it are not examined. On an invalid lead byte both throw unless tolerant, when Limit keeps
 * the byte as a character of its own and Replace stops with -1.
 */
#include "hvutil/Utf8String.h"

#include <stdexcept>
#include <string_view>

namespace hv::util::string {

const Utf8String Utf8String::Empty;

Utf8String::Utf8String() = default;

// Null is stored as empty text.
Utf8String::Utf8String(const char* text) : text_(text != nullptr ? text : "") {}

Utf8String::Utf8String(const std::string& text) : text_(text) {}

Utf8String::Utf8String(const Utf8String& other) = default;

Utf8String& Utf8String::operator=(const Utf8String& other) = default;

Utf8String::~Utf8String() = default;

std::uint64_t Utf8String::size() const { return text_.size(); }

const char* Utf8String::c_str() const { return text_.c_str(); }

const std::string& Utf8String::data() const { return text_; }

array::ByteArray Utf8String::toByteArray() const { return array::ByteArray(text_); }

void Utf8String::clear() { text_.clear(); }

bool Utf8String::empty() const { return text_.empty(); }

Utf8String& Utf8String::operator+(const Utf8String& other) { return *this += other; }

Utf8String& Utf8String::operator+=(const Utf8String& other) {
    text_ += other.text_;
    return *this;
}

bool Utf8String::operator==(const Utf8String& other) const { return text_ == other.text_; }

bool Utf8String::operator!=(const Utf8String& other) const { return !(*this == other); }

int Utf8String::GetCharacterLen(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte < 0x80) {
        return 1;
    }
    int ones = 0;
    // Counts the leading one bits, which give the length: 0xE2 is 11100010, so 3. For 0xFF the
    // mask runs out after 8 rounds.
    for (unsigned char mask = 0x80; mask != 0 && (byte & mask) != 0; mask >>= 1) {
        ++ones;
    }
    // A single leading one marks a continuation byte, and 0xFE and 0xFF have more than 6.
    return ones == 1 || ones > 6 ? -1 : ones;
}

Utf8String Utf8String::Limit(const Utf8String& text, std::uint64_t maximum, bool tolerant) {
    std::string result;
    // Bytes of the current character still to be copied; at 0 the next byte is taken as a lead
    // byte.
    int owed = 0;
    for (char byte : text.text_) {
        if (owed <= 0) {
            owed = GetCharacterLen(byte);
            if (owed == -1) {
                if (!tolerant) {
                    throw std::out_of_range("Malformed UTF-8 string!");
                }
                owed = 1;
            }
            // Tested before the first byte of a character is copied, so none is split: with a
            // maximum of 2, "a" followed by a two-byte character gives 1 + 2 > 2 and the result is
            // "a".
            if (result.size() + static_cast<std::uint64_t>(owed) > maximum) {
                break;
            }
        }
        result += byte;
        --owed;
    }
    return Utf8String(result);
}

int Utf8String::Replace(Utf8String& text, const char* characters, char replacement, bool tolerant) {
    if (characters == nullptr) {
        if (tolerant) {
            return -1;
        }
        throw std::invalid_argument("'const char* characters' parameter  is NULL!");
    }
    // The replacement overwrites one byte in place, so it must be a whole character by itself.
    if (static_cast<unsigned char>(replacement) >= 0x80) {
        if (tolerant) {
            return -1;
        }
        throw std::out_of_range("'char replacement' parameter has invalid value (invalid UTF-8 octet)!");
    }
    if (text.empty()) {
        return 0;
    }
    const std::string_view listed(characters);
    for (char c : listed) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            if (tolerant) {
                return -1;
            }
            throw std::out_of_range("'const char* characters' parameter has invalid value!");
        }
    }
    int count = 0;
    for (std::size_t position = 0; position < text.text_.size();) {
        const int length = GetCharacterLen(text.text_[position]);
        if (length == -1) {
            // Characters replaced before the malformed byte stay replaced, whether -1 is returned
            // or the exception thrown.
            if (tolerant) {
                return -1;
            }
            throw std::out_of_range("Malformed UTF-8 string!");
        }
        if (length == 1 && listed.find(text.text_[position]) != std::string_view::npos) {
            text.text_[position] = replacement;
            ++count;
        }
        // A last character that is cut short takes the position past the end, which the loop's
        // test allows for.
        position += static_cast<std::size_t>(length);
    }
    return count;
}

}  // namespace hv::util::string
