#pragma once

#include <string>

namespace hv::util::string {

// Conversions between local text (the current locale's code set), UTF-8 and wide text through iconv.
// Every function returns whether it succeeded; on failure the output keeps its old value. An empty
// input always succeeds with an empty output; a conversion stops at the first zero unit.
class CharactersConversion {
public:
    CharactersConversion() = delete;

    static bool localToUtf8(std::string& output, const std::string& input);
    // Falls back to "?" for characters the local code set cannot hold; fails only on invalid UTF-8.
    static bool utf8ToLocal(std::string& output, const std::string& input);
    static bool _utf8ToLocal(std::string& output, const std::string& input);
    static bool _utf8ToLocalSafe(std::string& output, const std::string& input, char replacement);
    static bool utf8ToWchar(std::wstring& output, const std::string& input);
    static bool wcharToUtf8(std::string& output, const std::wstring& input);
    static bool localToWchar(std::wstring& output, const std::string& input);
    // Falls back to "?" for characters the local code set cannot hold; always succeeds.
    static bool wcharToLocal(std::string& output, const std::wstring& input);
    static bool _wcharToLocal(std::string& output, const std::wstring& input);
    // Keeps ASCII units and puts `replacement` for every other unit; always succeeds.
    static bool _wcharToLocalSafe(std::string& output, const std::wstring& input, char replacement);

private:
    // One iconv pass over the whole input into an output area sized for the worst case.
    template <typename Input, typename Output>
    static bool convertString(const std::string& sourceCodeSet, const std::string& targetCodeSet,
                              const Input& input, Output& output);
    static std::string localCodeSet();
};

}  // namespace hv::util::string
