#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hvutil/ByteArray.h"
#include "hvutil/String.h"

namespace hv::util::string {

// An ordered list of local texts, with joining, sub-lists and the double-zero-terminated list form.
class MultiString : public std::vector<String> {
public:
    static const MultiString Empty;

    MultiString();
    // Read from a list of zero-terminated items that ends with an empty item; null gives an empty list.
    explicit MultiString(const char* list);
    explicit MultiString(const wchar_t* list);
    MultiString(const std::vector<std::string>& items);
    MultiString(const std::vector<std::wstring>& items);
    MultiString(const MultiString& other);
    MultiString& operator=(const MultiString& other);
    virtual ~MultiString();

    // Append the items of a double-zero-terminated list; null appends nothing.
    virtual void _fromBuffer(const char* list);
    virtual void _fromBuffer(const wchar_t* list);

    // The items joined by `separator`; no separator goes in while the joined text is still empty.
    String toString(const String& separator) const;
    // Each non-empty item and a zero byte, then one more zero byte ("a\0b\0\0"; "\0\0" when empty).
    array::ByteArray toCharArray() const;
    // The same in wide units of 4 bytes each, host order.
    array::ByteArray toWideCharArray() const;
    // `count` items from `start`; a negative count, or one past the end, means up to the end.
    MultiString subSet(std::uint64_t start, std::int32_t count) const;
    bool equals(const MultiString& other) const;
    void sort();

    operator std::vector<std::string>() const;
    operator std::vector<std::wstring>() const;
};

// Whether `first` orders before `second` byte-wise.
bool StringComparator(const String& first, const String& second);

}  // namespace hv::util::string
