/*
 * Turns the service's bodies into structs and back. The library finds each to_json and from_json
 * by argument-dependent lookup, so a list such as the certificates of AccountData converts element
 * by element through the same functions. The reading helper chosen for a member sets its
 * strictness: required fails the body, ifPresent fails it only for a bad value, and tolerant
 * empties the member. Conversions from text to number are confined to numberOrText.
 */
#include "Corvant/subsystem/TavrelTypes.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "Corvant/subsystem/JsonNumbers.h"

namespace tavrel {

namespace {

using nlohmann::json;

// Plain std::uint64_t members take their own path because the library's get casts without a range
// check: -1 would become 18446744073709551615. Optional members do not pass through here.
template <typename T>
T readValue(const json& value) {
    if constexpr (std::is_same_v<T, std::uint64_t>)
        return readU64(value);
    else
        return value.get<T>();
}

// The key must be there and convert, or the whole body fails.
template <typename T>
void required(const json& j, const char* key, T& member) {
    // A throw here leaves the members read earlier already overwritten, so a struct whose reading
    // failed is half filled.
    member = readValue<T>(j.at(key));
}

// Read when present and convertible; any error of the JSON library leaves the member empty.
template <typename T>
void tolerant(const json& j, const char* key, std::optional<T>& member) {
    try {
        // at() throws for a missing key too, so absence ends in the same catch as a bad value.
        member = j.at(key).get<std::optional<T>>();
    } catch (const json::exception&) {
        member.reset();
    }
}

// Read only when the key is there; a present value that does not convert fails the body.
template <typename T>
void ifPresent(const json& j, const char* key, std::optional<T>& member) {
    // Without the key the member keeps its earlier value, whereas tolerant clears it; read into a
    // fresh struct.
    if (j.is_object() && j.contains(key)) member = j.at(key).get<std::optional<T>>();
}

// An empty optional leaves its key out rather than writing null.
template <typename T>
void writeIfSet(json& j, const char* key, const std::optional<T>& member) {
    if (member) j[key] = *member;
}

// Decimal text as the service sometimes sends numbers: leading blanks, an optional sign, digits up to
// the first other character, within 32 signed bits.
std::optional<std::int32_t> decimalText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long number = std::strtoll(begin, &end, 10);
    // end equals begin when no digit was found. For example, " 12ab" gives 12, "2147483647"
    // passes, and "2147483648" gives nothing.
    if (end == begin || errno == ERANGE || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(number);
}

// Empty both for a value that is not a string and for text without a usable number; the callers
// then convert the value itself.
std::optional<std::int32_t> textNumber(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return decimalText(value.get_ref<const std::string&>());
}

// A missing key is no error and leaves the member unchanged. The text "64" and the number 64 give
// the same mechanism.
void numberOrText(const json& j, const char* key, CryptoMechanism& member) {
    if (!j.contains(key)) return;
    const json& value = j.at(key);
    if (const auto number = textNumber(value))
        member = CryptoMechanism{*number};
    else
        member = value.get<CryptoMechanism>();
}

// Negative text is sign-extended to 64 bits: "-1" becomes 18446744073709551615. Text beyond 32
// bits, such as "3000000000", is not taken as a number here and goes to the library conversion as
// a string.
void numberOrText(const json& j, const char* key, std::optional<std::uint64_t>& member) {
    if (!j.contains(key)) return;
    const json& value = j.at(key);
    if (const auto number = textNumber(value))
        member = static_cast<std::uint64_t>(static_cast<std::int64_t>(*number));
    else
        member = value.get<std::optional<std::uint64_t>>();
}

template <typename E>
void enumFromJson(const json& j, E& v) {
    // The library would turn true into 1 when asked for an int. The error is a json::exception, so
    // tolerant still catches it.
    if (j.is_boolean())
        throw json::type_error::create(302, "type must be number, but is boolean", &j);
    // Nothing checks that the number names an enumerator, so code using the value must cope with
    // unknown ones.
    v = E{readInt32(j)};
}

}  // namespace

std::string pathElement(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::AccountData:
            return "account-data-transactions";
        case TransactionKind::Sign:
            return "sign-transactions";
    }
    // Reached by a value cast from outside the cases above. With no default label, the compiler
    // can warn when a new kind lacks its case.
    throw std::invalid_argument("TransactionKind");
}

// The enums travel as plain 32-bit numbers in both directions.
void to_json(json& j, CertificateType v) { j = static_cast<std::int32_t>(v); }
void from_json(const json& j, CertificateType& v) { enumFromJson(j, v); }
void to_json(json& j, TransactionState v) { j = static_cast<std::int32_t>(v); }
void from_json(const json& j, TransactionState& v) { enumFromJson(j, v); }
void to_json(json& j, CryptoMechanism v) { j = static_cast<std::int32_t>(v); }
void from_json(const json& j, CryptoMechanism& v) { enumFromJson(j, v); }

void to_json(json& j, const QuilloraInfo& v) {
    j = json{{"name", v.name},
             {"version", v.version},
             {"caCertificatesRevision", v.caCertificatesRevision},
             {"caCertificatesPath", v.caCertificatesPath},
             {"maxHashCount", v.maxHashCount}};
}

// Nothing is optional here: one missing key fails the body.
void from_json(const json& j, QuilloraInfo& v) {
    required(j, "name", v.name);
    required(j, "version", v.version);
    required(j, "caCertificatesRevision", v.caCertificatesRevision);
    required(j, "caCertificatesPath", v.caCertificatesPath);
    required(j, "maxHashCount", v.maxHashCount);
}

void to_json(json& j, const CertInfo& v) {
    j = json{{"id", v.id}, {"label", v.label}, {"certificateType", v.certificateType}, {"value", v.value}};
}

void from_json(const json& j, CertInfo& v) {
    required(j, "id", v.id);
    required(j, "label", v.label);
    required(j, "certificateType", v.certificateType);
    required(j, "value", v.value);
}

void to_json(json& j, const CACertsData& v) {
    j = json{{"revision", v.revision}, {"certificates", v.certificates}};
}

void from_json(const json& j, CACertsData& v) {
    required(j, "revision", v.revision);
    // Each entry goes through CertInfo's from_json, so a single incomplete certificate fails the
    // whole body.
    required(j, "certificates", v.certificates);
}

void to_json(json& j, const AccountStatus& v) {
    j = json{{"changeCounter", v.changeCounter}, {"caCertificatesRevision", v.caCertificatesRevision}};
    writeIfSet(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void from_json(const json& j, AccountStatus& v) {
    required(j, "changeCounter", v.changeCounter);
    required(j, "caCertificatesRevision", v.caCertificatesRevision);
    // An answer whose flag is missing or malformed still yields the counter and the revision.
    tolerant(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void to_json(json& j, const DataTransaction& v) { j = json{{"id", v.id}}; }
void from_json(const json& j, DataTransaction& v) { required(j, "id", v.id); }

void to_json(json& j, const CertData& v) {
    j = json{{"id", v.id},
             {"label", v.label},
             {"useCounter", v.useCounter},
             {"value", v.value},
             {"certificateType", v.certificateType}};
    writeIfSet(j, "keyID", v.keyID);
    writeIfSet(j, "supportedAlgorithms", v.supportedAlgorithms);
    writeIfSet(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void from_json(const json& j, CertData& v) {
    required(j, "id", v.id);
    required(j, "label", v.label);
    required(j, "useCounter", v.useCounter);
    required(j, "value", v.value);
    required(j, "certificateType", v.certificateType);
    tolerant(j, "keyID", v.keyID);
    tolerant(j, "supportedAlgorithms", v.supportedAlgorithms);
    tolerant(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void to_json(json& j, const AccountData& v) {
    j = json{{"id", v.id}, {"state", v.state}};
    writeIfSet(j, "errorCode", v.errorCode);
    writeIfSet(j, "errorDescription", v.errorDescription);
    writeIfSet(j, "description", v.description);
    writeIfSet(j, "creationTime", v.creationTime);
    writeIfSet(j, "lastModificationTime", v.lastModificationTime);
    writeIfSet(j, "caCertificatesRevision", v.caCertificatesRevision);
    writeIfSet(j, "label", v.label);
    writeIfSet(j, "accountID", v.accountID);
    writeIfSet(j, "supportedAlgorithms", v.supportedAlgorithms);
    writeIfSet(j, "changeCounter", v.changeCounter);
    writeIfSet(j, "certificates", v.certificates);
}

void from_json(const json& j, AccountData& v) {
    required(j, "id", v.id);
    required(j, "state", v.state);
    // Stricter than the tolerant members below: a malformed error member fails the body instead of
    // passing for no error.
    ifPresent(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "description", v.description);
    tolerant(j, "creationTime", v.creationTime);
    tolerant(j, "lastModificationTime", v.lastModificationTime);
    tolerant(j, "caCertificatesRevision", v.caCertificatesRevision);
    tolerant(j, "label", v.label);
    tolerant(j, "accountID", v.accountID);
    tolerant(j, "supportedAlgorithms", v.supportedAlgorithms);
    tolerant(j, "changeCounter", v.changeCounter);
    // tolerant covers the list as a whole: one CertData without a required key leaves certificates
    // empty, not one entry shorter.
    tolerant(j, "certificates", v.certificates);
}

void to_json(json& j, const SignSpec& v) {
    j = json{{"algorithm", v.algorithm}, {"inputData", v.inputData}};
    writeIfSet(j, "keyID", v.keyID);
    writeIfSet(j, "certificateID", v.certificateID);
}

void from_json(const json& j, SignSpec& v) {
    // A spec with neither keyID nor certificateID is still read without error; a caller that needs
    // one must check.
    tolerant(j, "keyID", v.keyID);
    tolerant(j, "certificateID", v.certificateID);
    required(j, "algorithm", v.algorithm);
    required(j, "inputData", v.inputData);
}

void to_json(json& j, const SignRequestData& v) {
    j = json{{"signatures", v.signatures}};
    writeIfSet(j, "description", v.description);
}

void from_json(const json& j, SignRequestData& v) {
    tolerant(j, "description", v.description);
    required(j, "signatures", v.signatures);
}

void to_json(json& j, const SignTransaction& v) { j = json{{"id", v.id}}; }
void from_json(const json& j, SignTransaction& v) { required(j, "id", v.id); }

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
    // Unlike in SignSpec, the algorithm may be missing or come as text; when it is missing, the
    // member keeps its earlier value.
    numberOrText(j, "algorithm", v.algorithm);
    required(j, "inputData", v.inputData);
    ifPresent(j, "useCounter", v.useCounter);
    ifPresent(j, "certificateID", v.certificateID);
    numberOrText(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "value", v.value);
}

void to_json(json& j, const SignsData& v) {
    j = json{{"id", v.id}, {"state", v.state}};
    writeIfSet(j, "signatures", v.signatures);
    writeIfSet(j, "errorCode", v.errorCode);
    writeIfSet(j, "errorDescription", v.errorDescription);
    writeIfSet(j, "description", v.description);
}

void from_json(const json& j, SignsData& v) {
    required(j, "id", v.id);
    required(j, "state", v.state);
    // One unreadable SignResp empties the whole list while id and state are kept, so missing
    // signatures alone do not show that the transaction is unfinished.
    tolerant(j, "signatures", v.signatures);
    ifPresent(j, "errorCode", v.errorCode);
    ifPresent(j, "errorDescription", v.errorDescription);
    ifPresent(j, "description", v.description);
}

// Both do nothing: any body is accepted, and a fresh json stays null.
void to_json(json&, const TransactionInfo&) {}
void from_json(const json&, TransactionInfo&) {}

}  // namespace tavrel
