/*
 * Converts one signature result to and from JSON. Reading takes "algorithm" and "errorCode" either
 * as numbers or as decimal text, through the numberOrText overloads; "algorithm" is written back
 * as an integer whichever form came in.
 */
#include "Corvant/tavrel/SignResp.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

namespace {

// Decimal text as the service sometimes sends numbers: leading blanks, an optional sign, digits up to
// the first other character, within 32 signed bits.
std::optional<std::int32_t> decimalText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow through errno and never clears it, so an ERANGE left by an earlier
    // call would reject a good number.
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    // end == begin means that no digits were found: "" and "abc" give nothing, "12ab" gives 12,
    // and "2147483648", one past the upper limit, gives nothing.
    if (end == begin || errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

std::optional<std::int32_t> textNumber(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return decimalText(value.get_ref<const std::string&>());
}

void numberOrText(const json& j, const char* key, CryptoMechanism& member) {
    if (!j.contains(key)) return;
    const json& value = j.at(key);
    // Text without a usable number takes the same branch as a JSON number, which leaves it to the
    // typed reader to accept or refuse it.
    if (const auto number = textNumber(value))
        member = CryptoMechanism{*number};
    else
        member = value.get<CryptoMechanism>();
}

void numberOrText(const json& j, const char* key, std::optional<std::uint64_t>& member) {
    if (!j.contains(key)) return;
    const json& value = j.at(key);
    // The sign is extended to 64 bits before the unsigned cast: "-1" is stored as
    // 18446744073709551615.
    if (const auto number = textNumber(value))
        member = static_cast<std::uint64_t>(static_cast<std::int64_t>(*number));
    else
        member = value.get<std::optional<std::uint64_t>>();
}

}  // namespace

void to_json(json& j, const SignResp& v) {
    j = json{{"id", v.id}, {"keyID", v.keyID}, {"algorithm", v.algorithm}, {"inputData", v.inputData}};
    writeIfSet(j, "useCounter", v.useCounter);
    writeIfSet(j, "certificateID", v.certificateID);
    writeIfSet(j, "errorCode", v.errorCode);
    writeIfSet(j, "errorDescription", v.errorDescription);
    writeIfSet(j, "value", v.value);
}

void from_json(const json& j, SignResp& v) {
    required(j, "id", v.id);
    required(j, "keyID", v.keyID);
    numberOrText(j, "algorithm", v.algorithm);
    required(j, "inputData", v.inputData);
    ifPresent(j, "useCounter", v.useCounter);
    ifPresent(j, "certificateID", v.certificateID);
    numberOrText(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "value", v.value);
}

}  // namespace tavrel
