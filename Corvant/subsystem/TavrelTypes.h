#pragma once
// The bodies of the remote signing service, with their JSON keys and reading rules.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvant/subsystem/OptionalSerializer.h"

namespace tavrel {

enum class CertificateType : std::int32_t {};

enum class TransactionState : std::int32_t { NotAuthorized = 3, Done = 4, Failed = 5, TimedOut = 99 };

enum class TransactionKind : std::int32_t { AccountData = 0, Sign = 1 };

// The PKCS#11 number of the RSA signature mechanism, passed unchanged between token and service.
enum class CryptoMechanism : std::int32_t {};

// "account-data-transactions" or "sign-transactions"; throws std::invalid_argument("TransactionKind").
std::string pathElement(TransactionKind kind);

struct QuilloraInfo {
    std::string name;
    std::string version;
    std::uint64_t caCertificatesRevision = 0;
    std::string caCertificatesPath;
    std::uint64_t maxHashCount = 0;
};

struct CertInfo {
    std::string id;
    std::string label;
    CertificateType certificateType{};
    std::string value;
};

struct CACertsData {
    std::uint64_t revision = 0;
    std::vector<CertInfo> certificates;
};

struct AccountStatus {
    std::uint64_t changeCounter = 0;
    std::uint64_t caCertificatesRevision = 0;
    std::optional<std::vector<std::string>> useCountBelowLimit;
};

struct DataTransaction {
    std::string id;
};

struct CertData {
    std::string id;
    std::string label;
    std::uint64_t useCounter = 0;
    std::string value;
    CertificateType certificateType{};
    std::optional<std::string> keyID;
    std::optional<CryptoMechanism> supportedAlgorithms;
    std::optional<bool> useCountBelowLimit;
};

struct AccountData {
    std::string id;
    // Failed until an answer says otherwise, so a failure before any answer has a defined code.
    TransactionState state = TransactionState::Failed;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> description;
    std::optional<std::uint64_t> creationTime;
    std::optional<std::uint64_t> lastModificationTime;
    std::optional<std::uint64_t> caCertificatesRevision;
    std::optional<std::string> label;
    std::optional<std::string> accountID;
    std::optional<std::vector<CryptoMechanism>> supportedAlgorithms;
    std::optional<std::uint64_t> changeCounter;
    std::optional<std::vector<CertData>> certificates;
};

struct SignSpec {
    std::optional<std::string> keyID;
    std::optional<std::string> certificateID;
    CryptoMechanism algorithm{};
    std::string inputData;
};

struct SignRequestData {
    std::optional<std::string> description;
    std::vector<SignSpec> signatures;
};

struct SignTransaction {
    std::string id;
};

struct SignResp {
    std::string id;
    std::string keyID;
    CryptoMechanism algorithm{};
    std::string inputData;
    std::optional<std::uint64_t> useCounter;
    std::optional<std::string> certificateID;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> value;
};

struct SignsData {
    std::string id;
    TransactionState state = TransactionState::Failed;
    std::optional<std::vector<SignResp>> signatures;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> description;
};

struct TransactionInfo {};

// Enumerations travel as JSON integers within the 32-bit signed range; booleans are refused.
void to_json(nlohmann::json& j, CertificateType v);
void from_json(const nlohmann::json& j, CertificateType& v);
void to_json(nlohmann::json& j, TransactionState v);
void from_json(const nlohmann::json& j, TransactionState& v);
void to_json(nlohmann::json& j, CryptoMechanism v);
void from_json(const nlohmann::json& j, CryptoMechanism& v);

void to_json(nlohmann::json& j, const QuilloraInfo& v);
void from_json(const nlohmann::json& j, QuilloraInfo& v);
void to_json(nlohmann::json& j, const CertInfo& v);
void from_json(const nlohmann::json& j, CertInfo& v);
void to_json(nlohmann::json& j, const CACertsData& v);
void from_json(const nlohmann::json& j, CACertsData& v);
void to_json(nlohmann::json& j, const AccountStatus& v);
void from_json(const nlohmann::json& j, AccountStatus& v);
void to_json(nlohmann::json& j, const DataTransaction& v);
void from_json(const nlohmann::json& j, DataTransaction& v);
void to_json(nlohmann::json& j, const CertData& v);
void from_json(const nlohmann::json& j, CertData& v);
void to_json(nlohmann::json& j, const AccountData& v);
void from_json(const nlohmann::json& j, AccountData& v);
void to_json(nlohmann::json& j, const SignSpec& v);
void from_json(const nlohmann::json& j, SignSpec& v);
void to_json(nlohmann::json& j, const SignRequestData& v);
void from_json(const nlohmann::json& j, SignRequestData& v);
void to_json(nlohmann::json& j, const SignTransaction& v);
void from_json(const nlohmann::json& j, SignTransaction& v);
void to_json(nlohmann::json& j, const SignResp& v);
void from_json(const nlohmann::json& j, SignResp& v);
void to_json(nlohmann::json& j, const SignsData& v);
void from_json(const nlohmann::json& j, SignsData& v);
void to_json(nlohmann::json& j, const TransactionInfo& v);
void from_json(const nlohmann::json& j, TransactionInfo& v);

}  // namespace tavrel
