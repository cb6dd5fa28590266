#pragma once

#include <cstdint>
#include <string>

#include "hvutil/Utf8String.h"

namespace hv::util::string {

// Text held as bytes in the code set of the process's current locale. Bytes are stored as given;
// wide text is converted to the local code set on the way in.
class String : public std::string {
public:
    static const String Empty;
    static const String Space;
    static const String Tab;
    static const String Eof;

    String();
    String(const char* text);
    String(const std::string& text);
    String(const wchar_t* text);
    String(const std::wstring& text);
    String(char byte);
    String(const String& other);
    String& operator=(const String& other);
    virtual ~String();

    virtual operator std::wstring() const;
    virtual operator Utf8String() const;
    virtual std::string toLocalString() const;
    // Throw std::runtime_error when the text is not valid in the local code set.
    virtual std::wstring toWString() const;
    virtual Utf8String toUtf8() const;
    // The zero-terminated local bytes.
    virtual operator char const*() const;

    String& fromString(const std::string& text);
    // Characters the local code set cannot hold become "?".
    String& fromString(const std::wstring& text);
    // Throws std::domain_error when the text is not valid UTF-8.
    String& fromString(const Utf8String& text);
    static String fromUtf8(const Utf8String& text);
    String& fromErrorCode(std::uint32_t code);
    static String errnoFactory();

    bool operator==(const String& other) const;
    int compare(const String& other) const;

    String& toUpper();
    String& toLower();
    String& trim_left(const String& set);
    String& trim_right(const String& set);
    String& trim(const String& set);
    // Replaces every occurrence of `search`, never searching inside text it has inserted.
    String& replace(const String& search, const String& replacement);
    // Keeps only the bytes that occur in `set`.
    String& filter(const String& set);
    bool startsWith(const String& prefix) const;
    bool endsWith(const String& suffix) const;

    // `pattern` holds one printf-style directive for the value, such as "%d" or "%xh".
    static String itos(std::int32_t value, const std::string& pattern);
    // The address as 16 lower-case hexadecimal digits.
    static String ptrToHexStr(void* pointer);
};

}  // namespace hv::util::string
