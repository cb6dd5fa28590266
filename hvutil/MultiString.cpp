/*
 * Converts between a vector of texts and lists of zero-terminated items closed by an empty item,
 * in narrow and wide form. Reading stops at the first empty item, so writing skips empty ones:
 * they do not survive a round trip. The remaining methods join, slice, compare and sort the items.
 */
#include "hvutil/MultiString.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "hvutil/ByteArrayBuilder.h"

namespace hv::util::string {

namespace {

constexpr wchar_t WideZero = L'\0';

}  // namespace

const MultiString MultiString::Empty;

MultiString::MultiString() = default;

// Called from a constructor, the virtual _fromBuffer resolves to this class's version, even for a
// derived object.
MultiString::MultiString(const char* list) { _fromBuffer(list); }

MultiString::MultiString(const wchar_t* list) { _fromBuffer(list); }

MultiString::MultiString(const std::vector<std::string>& items)
    : std::vector<String>(items.begin(), items.end()) {}

MultiString::MultiString(const std::vector<std::wstring>& items)
    : std::vector<String>(items.begin(), items.end()) {}

MultiString::MultiString(const MultiString& other) = default;

MultiString& MultiString::operator=(const MultiString& other) = default;

MultiString::~MultiString() = default;

void MultiString::_fromBuffer(const char* list) {
    if (list == nullptr) {
        return;
    }
    // For "a\0b\0\0" the items start at offsets 0 and 2, and the zero at 4 ends the loop. Without
    // that closing empty item the loop would read past the buffer.
    for (const char* item = list; *item != '\0'; item += std::strlen(item) + 1) {
        emplace_back(std::string(item));
    }
}

void MultiString::_fromBuffer(const wchar_t* list) {
    if (list == nullptr) {
        return;
    }
    for (const wchar_t* item = list; *item != L'\0'; item += std::wcslen(item) + 1) {
        emplace_back(std::wstring(item));
    }
}

String MultiString::toString(const String& separator) const {
    String joined;
    for (const String& item : *this) {
        // Tests the joined text, not the position: with ",", the items "", "a", "b" give "a,b",
        // but "a", "", "b" give "a,,b".
        if (!joined.empty()) {
            joined.append(separator);
        }
        joined.append(item);
    }
    return joined;
}

array::ByteArray MultiString::toCharArray() const {
    array::ByteArrayBuilder builder;
    for (const String& item : *this) {
        if (!item.empty()) {
            // The extra byte takes in the item's own terminator.
            builder.addChunk(item.c_str(), item.size() + 1);
        }
    }
    // With no items written, this zero and the closing one below make up the two zeros of an empty
    // list.
    if (builder.size() == 0) {
        builder.addByte(0);
    }
    builder.addByte(0);
    return builder.toByteArray();
}

array::ByteArray MultiString::toWideCharArray() const {
    array::ByteArrayBuilder builder;
    for (const String& item : *this) {
        const std::wstring wide = item.toWString();
        if (!wide.empty()) {
            // Sizes are in bytes: "ab" adds three units, 12 bytes where wchar_t has 4.
            builder.addChunk(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        }
    }
    if (builder.size() == 0) {
        builder.addChunk(&WideZero, sizeof(wchar_t));
    }
    builder.addChunk(&WideZero, sizeof(wchar_t));
    return builder.toByteArray();
}

MultiString MultiString::subSet(std::uint64_t start, std::int32_t count) const {
    MultiString result;
    // Checked first because the unsigned subtraction below would wrap around for a start past the
    // end.
    if (start >= size()) {
        return result;
    }
    const std::uint64_t available = size() - start;
    // With 5 items, start 2 and count 10, 3 are available and 3 are taken; a count of 0 takes
    // none.
    const std::uint64_t taken =
        count < 0 ? available : std::min<std::uint64_t>(available, static_cast<std::uint64_t>(count));
    result.assign(begin() + static_cast<difference_type>(start),
                  begin() + static_cast<difference_type>(start + taken));
    return result;
}

bool MultiString::equals(const MultiString& other) const {
    // The sizes are compared first, since std::equal would otherwise run past the end of a shorter
    // `other`.
    return size() == other.size() && std::equal(begin(), end(), other.begin());
}

void MultiString::sort() { std::sort(begin(), end(), StringComparator); }

MultiString::operator std::vector<std::string>() const {
    std::vector<std::string> items;
    for (const String& item : *this) {
        items.push_back(item.toLocalString());
    }
    return items;
}

MultiString::operator std::vector<std::wstring>() const {
    std::vector<std::wstring> items;
    for (const String& item : *this) {
        items.push_back(item.toWString());
    }
    return items;
}

bool StringComparator(const String& first, const String& second) { return first.compare(second) < 0; }

}  // namespace hv::util::string
