/*
 * Converts text between code sets by naming a source and a target and passing both to
 * convertString, which runs iconv once over the whole input. The strict conversions fail on the
 * first character that cannot be converted. utf8ToLocal and wcharToLocal try the strict way first
 * and then a lossy one that keeps only ASCII; from UTF-8 that one goes through wide text.
 */
#include "hvutil/CharactersConversion.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "hvutil/ByteArray.h"

namespace hv::util::string {

namespace {

const char* const Utf8CodeSet = "UTF-8";
// The iconv name for the encoding of wchar_t itself, which lets the units of a std::wstring be
// passed and received as they are.
const char* const WideCodeSet = "WCHAR_T";

// What iconv_open returns on failure. A function, not a constant, so that the static texts of String,
// which convert while the module loads, never see it uninitialised.
iconv_t invalidDescriptor() { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

// Closes the descriptor on every path; remembers whether closing worked.
class IconvDescriptor {
public:
    IconvDescriptor(const std::string& source, const std::string& target)
        : descriptor_(iconv_open(target.c_str(), source.c_str())) {}
    ~IconvDescriptor() { close(); }
    // A copy would close the same descriptor a second time.
    IconvDescriptor(const IconvDescriptor&) = delete;
    IconvDescriptor& operator=(const IconvDescriptor&) = delete;

    bool isOpen() const { return descriptor_ != invalidDescriptor(); }
    iconv_t get() const { return descriptor_; }
    bool close() {
        if (!isOpen()) {
            return true;
        }
        const int result = iconv_close(descriptor_);
        // Marks the descriptor as closed, so that the destructor after an explicit close does
        // nothing.
        descriptor_ = invalidDescriptor();
        return result == 0;
    }

private:
    iconv_t descriptor_;
};

// Bytes the output area needs for `units` input units: byte text may take up to MB_LEN_MAX bytes per
// input unit in any code set, wide text at most one unit per input unit.
template <typename OutputUnit>
std::uint64_t outputAreaSize(std::uint64_t units) {
    if (sizeof(OutputUnit) == 1) {
        return units * MB_LEN_MAX + 1;
    }
    // Counted in bytes: 3 input units give 16, room for 3 wide units of 4 bytes and the zero unit.
    return 4 * units + 4;
}

}  // namespace

template <typename Input, typename Output>
bool CharactersConversion::convertString(const std::string& sourceCodeSet, const std::string& targetCodeSet,
                                         const Input& input, Output& output) {
    using OutputUnit = typename Output::value_type;
    // outputAreaSize counts on these widths: its wide branch reserves 4 bytes per unit.
    static_assert(sizeof(OutputUnit) == 1 || sizeof(OutputUnit) == 4, "byte or 4-byte wide output only");

    if (input.empty()) {
        output.clear();
        return true;
    }
    IconvDescriptor descriptor(sourceCodeSet, targetCodeSet);
    if (!descriptor.isOpen()) {
        return false;
    }
    array::ByteArray area(outputAreaSize<OutputUnit>(input.size()));

    // iconv wants a pointer to non-const input although it does not change the text. It counts in
    // bytes, hence the sizeof in the next line.
    auto* in = reinterpret_cast<char*>(const_cast<typename Input::value_type*>(input.data()));
    std::size_t inLeft = input.size() * sizeof(typename Input::value_type);
    auto* out = reinterpret_cast<char*>(area.data());
    // One unit stays zero, so the result always ends in a zero unit.
    std::size_t outLeft = area.size() - sizeof(OutputUnit);
    // Invalid or cut-off input ends here, before the output is touched.
    if (iconv(descriptor.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        return false;
    }
    output = Output(reinterpret_cast<const OutputUnit*>(area.data()));
    return descriptor.close();
}

// Follows the locale in force at the moment of the call. The text belongs to the C library and
// later calls may overwrite it, so a copy is returned.
std::string CharactersConversion::localCodeSet() { return nl_langinfo(CODESET); }

bool CharactersConversion::localToUtf8(std::string& output, const std::string& input) {
    return convertString(localCodeSet(), Utf8CodeSet, input, output);
}

bool CharactersConversion::utf8ToLocal(std::string& output, const std::string& input) {
    return _utf8ToLocal(output, input) || _utf8ToLocalSafe(output, input, '?');
}

bool CharactersConversion::_utf8ToLocal(std::string& output, const std::string& input) {
    return convertString(Utf8CodeSet, localCodeSet(), input, output);
}

bool CharactersConversion::_utf8ToLocalSafe(std::string& output, const std::string& input, char replacement) {
    // Going through wide text gives one replacement per character, not per byte: "é" is two bytes
    // in UTF-8 but becomes a single "?".
    std::wstring wide;
    if (!utf8ToWchar(wide, input)) {
        return false;
    }
    return _wcharToLocalSafe(output, wide, replacement);
}

bool CharactersConversion::utf8ToWchar(std::wstring& output, const std::string& input) {
    return convertString(Utf8CodeSet, WideCodeSet, input, output);
}

bool CharactersConversion::wcharToUtf8(std::string& output, const std::wstring& input) {
    return convertString(WideCodeSet, Utf8CodeSet, input, output);
}

bool CharactersConversion::localToWchar(std::wstring& output, const std::string& input) {
    return convertString(localCodeSet(), WideCodeSet, input, output);
}

bool CharactersConversion::wcharToLocal(std::string& output, const std::wstring& input) {
    return _wcharToLocal(output, input) || _wcharToLocalSafe(output, input, '?');
}

bool CharactersConversion::_wcharToLocal(std::string& output, const std::wstring& input) {
    return convertString(WideCodeSet, localCodeSet(), input, output);
}

bool CharactersConversion::_wcharToLocalSafe(std::string& output, const std::wstring& input,
                                             char replacement) {
    output.clear();
    for (wchar_t unit : input) {
        // wchar_t may be signed; without the cast a negative unit would pass as below 128.
        output += static_cast<std::uint32_t>(unit) < 128 ? static_cast<char>(unit) : replacement;
    }
    return true;
}

}  // namespace hv::util::string
