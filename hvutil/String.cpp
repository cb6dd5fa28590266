/*
 * Keeps text as bytes of the local code set and converts it to and from wide text and UTF-8
 * through CharactersConversion. Input of the other two kinds is converted into a separate
 * std::string and then stored by the std::string overload of fromString, so a conversion that
 * throws leaves the object as it was. The editing methods change the text in place, byte by byte,
 * and return the object so that calls can be chained.
 */
#include "hvutil/String.h"

#include <boost/format.hpp>
#include <cerrno>
#include <cstdint>
#include <locale>
#include <stdexcept>

#include "hvutil/CharactersConversion.h"
#include "hvutil/FormatErrorMessage.h"

namespace hv::util::string {

const String String::Empty;
const String String::Space(L" ");
const String String::Tab(L"\t");
const String String::Eof(L"\n");

String::String() = default;

// Null becomes empty text, as std::string cannot be built from a null pointer.
String::String(const char* text) : std::string(text != nullptr ? text : "") {}

String::String(const std::string& text) { fromString(text); }

String::String(const wchar_t* text) {
    if (text != nullptr) {
        fromString(std::wstring(text));
    }
}

String::String(const std::wstring& text) { fromString(text); }

String::String(char byte) : std::string(1, byte) {}

String::String(const String& other) = default;

String& String::operator=(const String& other) = default;

String::~String() = default;

// Goes through the virtual toWString, so a class that overrides it changes this conversion too.
String::operator std::wstring() const { return toWString(); }

String::operator Utf8String() const { return toUtf8(); }

std::string String::toLocalString() const { return *this; }

std::wstring String::toWString() const {
    std::wstring wide;
    if (!CharactersConversion::localToWchar(wide, *this)) {
        throw std::runtime_error("localToWchar() failed!");
    }
    return wide;
}

Utf8String String::toUtf8() const {
    std::string utf8;
    if (!CharactersConversion::localToUtf8(utf8, *this)) {
        throw std::runtime_error("localToUtf8() failed!");
    }
    return Utf8String(utf8);
}

// The pointer is into this object's own buffer and may dangle once the text is changed or
// destroyed.
String::operator char const*() const { return c_str(); }

String& String::fromString(const std::string& text) {
    // The base's assignment is named outright: a plain `*this = text` would first build a String
    // from the text, whose constructor calls this method again without end.
    std::string::operator=(text);
    return *this;
}

String& String::fromString(const std::wstring& text) {
    std::string local;
    if (!CharactersConversion::wcharToLocal(local, text)) {
        throw std::domain_error("wcharToLocal() failed!");
    }
    return fromString(local);
}

String& String::fromString(const Utf8String& text) {
    std::string local;
    if (!CharactersConversion::utf8ToLocal(local, text.data())) {
        throw std::domain_error("utf8ToLocal() failed!");
    }
    return fromString(local);
}

String String::fromUtf8(const Utf8String& text) {
    String result;
    result.fromString(text);
    return result;
}

String& String::fromErrorCode(std::uint32_t code) { return fromString(FormatErrorMessage::toString(code)); }

String String::errnoFactory() {
    String result;
    // Call this right after the call that failed, since other library calls may overwrite errno.
    result.fromErrorCode(static_cast<std::uint32_t>(errno));
    return result;
}

bool String::operator==(const String& other) const {
    // The casts select std::string's comparison; without them the operator would call itself.
    return static_cast<const std::string&>(*this) == static_cast<const std::string&>(other);
}

int String::compare(const String& other) const { return std::string::compare(other); }

String& String::toUpper() {
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    for (char& byte : *this) {
        byte = facet.toupper(byte);
    }
    return *this;
}

String& String::toLower() {
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    for (char& byte : *this) {
        byte = facet.tolower(byte);
    }
    return *this;
}

String& String::trim_left(const String& set) {
    // When every byte is in the set the search gives npos, which is cut to the size, so all the
    // text goes.
    erase(0, std::min(find_first_not_of(set), size()));
    return *this;
}

String& String::trim_right(const String& set) {
    const size_type last = find_last_not_of(set);
    // With "ab  " and a space as the set, `last` is 1 and the erase starts at 2; npos means
    // nothing is to be kept.
    erase(last == npos ? 0 : last + 1);
    return *this;
}

String& String::trim(const String& set) { return trim_right(set).trim_left(set); }

String& String::replace(const String& search, const String& replacement) {
    // Empty text is found at every position, so the loop below would never end.
    if (search.empty()) {
        return *this;
    }
    for (size_type position = find(search); position != npos;
         position = find(search, position + replacement.size())) {
        std::string::replace(position, search.size(), replacement);
    }
    return *this;
}

String& String::filter(const String& set) {
    std::string kept;
    for (char byte : *this) {
        if (set.find(byte) != npos) {
            kept += byte;
        }
    }
    return fromString(kept);
}

bool String::startsWith(const String& prefix) const {
    return prefix.size() <= size() && std::string::compare(0, prefix.size(), prefix) == 0;
}

bool String::endsWith(const String& suffix) const {
    // The size test must come first: for a longer suffix the subtraction would wrap round and
    // compare would throw. An empty suffix matches.
    return suffix.size() <= size() &&
           std::string::compare(size() - suffix.size(), suffix.size(), suffix) == 0;
}

String String::itos(std::int32_t value, const std::string& pattern) {
    return String((boost::format(pattern) % value).str());
}

String String::ptrToHexStr(void* pointer) {
    // Two digits for each byte of a pointer: 8 bytes give "%016x". boost::format goes by the
    // argument's type, so "x" prints all 64 bits.
    const std::string pattern = "%0" + (boost::format("%d") % (2 * sizeof(void*))).str() + "x";
    return String((boost::format(pattern) % reinterpret_cast<std::uintptr_t>(pointer)).str());
}

}  // namespace hv::util::string
