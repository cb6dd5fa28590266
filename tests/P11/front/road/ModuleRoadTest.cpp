// The module loaded as an application loads it, signing through the server, the companion tool
// approving every request and a stand-in for the signing service in this process. The request
// node is read at its creation, while the connector pauses after the service's first answer.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "RepoClient/RepoClient.h"
#include "companion/Companion.h"
#include "testing/signingroad/EnrolledRoad.h"
#include "testing/signingroad/SignatureCheck.h"
#include "testing/signingroad/SignatureRoad.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::regex signatureRequest("^/cards/c1/signatures/[0-9]+$");
constexpr auto hangBound = 60s;

Bytes digestOf(const EVP_MD* md, const Bytes& data) {
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr);
    return digest;
}

Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const Bytes sha1DigestInfo{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                           0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
const Bytes sha256DigestInfo{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Pending at the first poll: the connector pauses long enough for a test to read the request
// before it is answered.
testsupport::EnrolledRoad::Settings pausingRoad() {
    testsupport::EnrolledRoad::Settings settings;
    settings.firstPause = 500ms;
    settings.pollStates = {1, 4};
    return settings;
}

// The road with the card "c1", a companion here that records what changes, and the module loaded.
class Road {
public:
    Road() : enrolled(pausingRoad()), card(enrolled.card()) {
        companion = std::make_unique<Companion>();
        module = dlopen(testsupport::SignatureRoad::modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error(dlerror());
        const auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        if (getFunctionList == nullptr || getFunctionList(&p11) != CKR_OK)
            throw std::runtime_error("no function list");
    }
    ~Road() {
        if (module != nullptr) dlclose(module);
    }
    std::string report() { return enrolled.road().report(); }

    testsupport::EnrolledRoad enrolled;
    const CardData card;
    std::unique_ptr<Companion> companion;
    void* module = nullptr;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
};

class ModuleRoad : public testing::Test {
protected:
    struct Signed {
        CK_RV init = CKR_GENERAL_ERROR;
        CK_RV result = CKR_GENERAL_ERROR;
        Bytes signature;
        // The request node as read at its creation.
        json request;
    };

    static void SetUpTestSuite() { road = std::make_unique<Road>(); }
    static void TearDownTestSuite() { road.reset(); }

    void SetUp() override {
        p11 = road->p11;
        ASSERT_EQ(CKR_OK, p11->C_Initialize(nullptr));
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        ASSERT_EQ(CKR_OK, p11->C_GetSlotList(CK_TRUE, &slot, &count));
        ASSERT_EQ(1u, count);
        ASSERT_EQ(CKR_OK, p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &hSession));
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        ASSERT_EQ(CKR_OK, p11->C_FindObjectsInit(hSession, &byClass, 1));
        ASSERT_EQ(CKR_OK, p11->C_FindObjects(hSession, &privateKey, 1, &count));
        ASSERT_EQ(CKR_OK, p11->C_FindObjectsFinal(hSession));
        ASSERT_EQ(1u, count);
    }
    void TearDown() override { p11->C_Finalize(nullptr); }

    // C_SignInit and C_Sign on a thread of their own; when a request is expected, it is read as
    // soon as its creation is announced.
    Signed sign(CK_MECHANISM mechanism, Bytes data, bool placesRequest) {
        Signed done;
        std::thread signer([&] {
            done.init = p11->C_SignInit(hSession, &mechanism, privateKey);
            if (done.init != CKR_OK) return;
            Bytes out(256);
            CK_ULONG length = out.size();
            done.result = p11->C_Sign(hSession, data.data(), data.size(), out.data(), &length);
            if (done.result == CKR_OK) done.signature.assign(out.begin(), out.begin() + length);
        });
        if (placesRequest) {
            const auto created =
                road->companion->notifications().waitFor(signatureRequest, "creation", hangBound);
            if (created) done.request = road->companion->read(created->subject).value_or(json());
        }
        signer.join();
        return done;
    }

    static inline std::unique_ptr<Road> road;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE hSession = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

// The error code of a read of the node, asked of the server directly.
std::optional<int> readError(const std::string& subject) {
    int requestPort = 0;
    int publisherPort = 0;
    if (!RepoClient::get_ports(requestPort, publisherPort)) return std::nullopt;
    zmqlayer::RequestClient client(requestPort, hangBound);
    const auto reply = client.request(
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "read"}, {"params", {{"subject", subject}}}}.dump());
    if (!reply) return std::nullopt;
    const json response = json::parse(*reply, nullptr, false);
    if (!response.is_object() || !response.contains("error")) return std::nullopt;
    return response["error"].value("code", 0);
}

TEST_F(ModuleRoad, ASignatureIsRequestedThroughTheRepositoryAndVerifies) {
    const Bytes document{'a', ' ', 'd', 'o', 'c', 'u', 'm', 'e', 'n', 't'};
    const Bytes hash = digestOf(EVP_sha256(), document);
    const Signed done = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, document, true);

    const json& request = done.request;
    ASSERT_TRUE(request.is_object()) << road->report();
    const json& data = request["data"];
    EXPECT_EQ("new", data.value("state", ""));
    EXPECT_EQ(64, data.value("algorithm", 0));
    EXPECT_EQ(RepoClient::toBase64(hash), data.value("inputData", ""));
    EXPECT_EQ(44u, data.value("inputData", "").size());
    EXPECT_EQ(road->card.keys[0].keyId, data.value("keyId", ""));
    EXPECT_EQ("get_calling_process_name", data.value("description", ""));
    EXPECT_EQ(0, data.value("processId", -1));

    EXPECT_EQ(CKR_OK, done.init);
    ASSERT_EQ(CKR_OK, done.result) << road->report();
    EXPECT_EQ(256u, done.signature.size());
    EXPECT_TRUE(
        testsupport::verifiesServiceSignature(road->card.keys[0].certificate, hash, done.signature, 0x40));
    EXPECT_EQ(104, readError(request.value("subject", "")));
}

TEST_F(ModuleRoad, TheServiceMechanismAndTheBytesSentFollowTheMechanismAndTheData) {
    const Bytes document{'m', 'a', 'p', 'p', 'e', 'd'};
    const Bytes sha1 = digestOf(EVP_sha1(), document);
    const Bytes sha256 = digestOf(EVP_sha256(), document);
    const Bytes sha384 = digestOf(EVP_sha384(), document);
    const Bytes sha512 = digestOf(EVP_sha512(), document);
    CK_RSA_PKCS_PSS_PARAMS pssSha256{CKM_SHA256, CKG_MGF1_SHA256, 32};
    CK_RSA_PKCS_PSS_PARAMS pssSha1{CKM_SHA_1, CKG_MGF1_SHA1, 20};
    const CK_MECHANISM pkcs1{CKM_RSA_PKCS, nullptr, 0};
    const struct {
        const char* what;
        CK_MECHANISM mechanism;
        Bytes data;
        CK_RV result;
        // The service mechanism of the request and the hash it carries; 0: no request placed.
        int algorithm;
        Bytes sent;
    } cases[] = {
        {"SHA-256 DigestInfo", pkcs1, joined(sha256DigestInfo, sha256), CKR_OK, 64, sha256},
        {"bare SHA-256 hash", pkcs1, sha256, CKR_OK, 64, sha256},
        {"SHA-1 DigestInfo", pkcs1, joined(sha1DigestInfo, sha1), CKR_MECHANISM_INVALID, 0, {}},
        {"bare SHA-1 hash", pkcs1, sha1, CKR_MECHANISM_INVALID, 0, {}},
        {"SHA-256 DigestInfo with 10 bytes",
         pkcs1,
         joined(sha256DigestInfo, Bytes(10, 1)),
         CKR_DATA_LEN_RANGE,
         0,
         {}},
        {"PSS with MGF1 over SHA-1",
         {CKM_RSA_PKCS_PSS, &pssSha1, sizeof pssSha1},
         sha1,
         CKR_MECHANISM_PARAM_INVALID,
         0,
         {}},
        {"bare SHA-384 hash", pkcs1, sha384, CKR_OK, 65, sha384},
        {"SHA-512 with RSA", {CKM_SHA512_RSA_PKCS, nullptr, 0}, document, CKR_OK, 66, sha512},
        {"SHA-256 with RSA-PSS",
         {CKM_SHA256_RSA_PKCS_PSS, &pssSha256, sizeof pssSha256},
         document,
         CKR_OK,
         67,
         sha256},
    };
    // A request placed by a refused row would show up as the next row's request, and the last row
    // places one.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const Signed done = sign(row.mechanism, row.data, row.algorithm != 0);
        EXPECT_EQ(CKR_OK, done.init);
        EXPECT_EQ(row.result, done.result);
        if (row.algorithm == 0) continue;
        EXPECT_EQ(row.algorithm, done.request["data"].value("algorithm", 0)) << done.request.dump();
        EXPECT_EQ(RepoClient::toBase64(row.sent), done.request["data"].value("inputData", ""));
        EXPECT_TRUE(testsupport::verifiesServiceSignature(road->card.keys[0].certificate, row.sent,
                                                          done.signature, row.algorithm));
    }
}

// The hash of a PSS signature's parameters, with its MGF and the mechanism the service signs it
// under (none for SHA-1, which it does not offer).
struct PssHash {
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    const EVP_MD* md;
    int serviceMechanism;
};
const PssHash sha1{CKM_SHA_1, CKG_MGF1_SHA1, EVP_sha1(), 0};
const PssHash sha256{CKM_SHA256, CKG_MGF1_SHA256, EVP_sha256(), 0x43};
const PssHash sha512{CKM_SHA512, CKG_MGF1_SHA512, EVP_sha512(), 0x45};

// The service salts a PSS signature with as many bytes as its hash has: C_SignInit takes that salt
// length, or all bits set for it, and refuses every other, so that no signature comes back that the
// caller's salt length does not verify.
TEST_F(ModuleRoad, APssSaltLengthOtherThanTheHashLengthIsRefusedAndTheOthersVerify) {
    const Bytes document{'s', 'a', 'l', 't', 'e', 'd'};
    constexpr CK_ULONG asLongAsTheHash = ~CK_ULONG{0};
    const struct {
        CK_MECHANISM_TYPE mechanism;
        const PssHash& hash;
        CK_ULONG saltLength;
        CK_RV init;
    } cases[] = {
        {CKM_SHA256_RSA_PKCS_PSS, sha256, 32, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, sha256, asLongAsTheHash, CKR_OK},
        {CKM_SHA256_RSA_PKCS_PSS, sha256, 0, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, sha256, 20, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, sha256, 64, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA512_RSA_PKCS_PSS, sha512, 64, CKR_OK},
        {CKM_SHA512_RSA_PKCS_PSS, sha512, asLongAsTheHash, CKR_OK},
        {CKM_SHA512_RSA_PKCS_PSS, sha512, 0, CKR_MECHANISM_PARAM_INVALID},
        {CKM_SHA512_RSA_PKCS_PSS, sha512, 32, CKR_MECHANISM_PARAM_INVALID},
        {CKM_RSA_PKCS_PSS, sha256, 32, CKR_OK},
        {CKM_RSA_PKCS_PSS, sha256, asLongAsTheHash, CKR_OK},
        {CKM_RSA_PKCS_PSS, sha256, 0, CKR_MECHANISM_PARAM_INVALID},
        {CKM_RSA_PKCS_PSS, sha256, 64, CKR_MECHANISM_PARAM_INVALID},
        {CKM_RSA_PKCS_PSS, sha512, 64, CKR_OK},
        {CKM_RSA_PKCS_PSS, sha512, asLongAsTheHash, CKR_OK},
        {CKM_RSA_PKCS_PSS, sha512, 32, CKR_MECHANISM_PARAM_INVALID},
        {CKM_RSA_PKCS_PSS, sha512, 0, CKR_MECHANISM_PARAM_INVALID},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << "mechanism 0x" << std::hex << row.mechanism << ", hash 0x"
                                        << row.hash.hash << ", salt length 0x" << row.saltLength);
        const Bytes hash = digestOf(row.hash.md, document);
        CK_RSA_PKCS_PSS_PARAMS params{row.hash.hash, row.hash.mgf, row.saltLength};
        const Signed done = sign({row.mechanism, &params, sizeof params},
                                 row.mechanism == CKM_RSA_PKCS_PSS ? hash : document, false);
        EXPECT_EQ(row.init, done.init);
        if (done.init != CKR_OK) continue;
        ASSERT_EQ(CKR_OK, done.result) << road->report();
        const int asked = row.saltLength == asLongAsTheHash ? static_cast<int>(hash.size())
                                                            : static_cast<int>(row.saltLength);
        EXPECT_TRUE(testsupport::verifiesPssSignature(road->card.keys[0].certificate, hash, done.signature,
                                                      row.hash.serviceMechanism, asked));
    }
}

// CKM_RSA_PKCS_PSS signs a hash the caller made: one of another length than the parameters' hash is
// refused in the module, before a request reaches the repository, so the account holder is never
// asked for a signature that cannot verify. A request placed by a refused row would show up as the
// request of the next row that signs; the last row signs.
TEST_F(ModuleRoad, ARawPssHashOfAnotherLengthThanTheParametersHashPlacesNoRequest) {
    const Bytes document{'h', 'a', 's', 'h', 'e', 'd'};
    const struct {
        const PssHash& hash;
        std::size_t length;
        CK_RV result;
    } cases[] = {
        {sha256, 20, CKR_DATA_LEN_RANGE},
        {sha256, 31, CKR_DATA_LEN_RANGE},
        {sha256, 33, CKR_DATA_LEN_RANGE},
        {sha256, 64, CKR_DATA_LEN_RANGE},
        {sha256, 32, CKR_OK},
        {sha1, 32, CKR_DATA_LEN_RANGE},
        {sha512, 32, CKR_DATA_LEN_RANGE},
        {sha512, 63, CKR_DATA_LEN_RANGE},
        {sha512, 65, CKR_DATA_LEN_RANGE},
        {sha512, 64, CKR_OK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message()
                     << "hash 0x" << std::hex << row.hash.hash << std::dec << ", " << row.length << " bytes");
        Bytes data = digestOf(row.hash.md, document);
        data.resize(row.length, 0x2A);
        CK_RSA_PKCS_PSS_PARAMS params{row.hash.hash, row.hash.mgf,
                                      static_cast<CK_ULONG>(EVP_MD_get_size(row.hash.md))};
        const Signed done = sign({CKM_RSA_PKCS_PSS, &params, sizeof params}, data, row.result == CKR_OK);
        EXPECT_EQ(CKR_OK, done.init);
        EXPECT_EQ(row.result, done.result) << road->report();
        if (row.result != CKR_OK) continue;
        ASSERT_TRUE(done.request.is_object()) << road->report();
        EXPECT_EQ(row.hash.serviceMechanism, done.request["data"].value("algorithm", 0))
            << done.request.dump();
        EXPECT_EQ(RepoClient::toBase64(data), done.request["data"].value("inputData", ""));
        EXPECT_TRUE(testsupport::verifiesPssSignature(road->card.keys[0].certificate, data, done.signature,
                                                      row.hash.serviceMechanism,
                                                      static_cast<int>(data.size())));
    }
}

}  // namespace
