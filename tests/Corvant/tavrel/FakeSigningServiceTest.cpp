/*
 * Checks the fake signing service itself, so that tests built on it can rely on its tokens,
 * counters, sessions and signatures. The Client helper sends real transactions over HTTP to a
 * port, served either by a fake inside this process or by the separate program. Signing takes two
 * steps, a POST that creates a transaction and polls that fetch its state and signatures. The
 * fixture gives each test a new service with one account whose key has two uses left. The program
 * test also verifies the signatures against the certificate that the service hands out.
 */
#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Base64.h"
#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/AuthSignTransaction.h"
#include "Corvant/tavrel/DeleteTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"
#include "Corvant/tavrel/GetAccountStatus.h"
#include "Corvant/tavrel/GetServiceInfo.h"
#include "Corvant/tavrel/GetSignatures.h"
#include "Corvant/tavrel/TavrelProcess.h"
#include "FakeSigningService.h"
#include "TransportTestSupport.h"

using namespace tavrel;
using nlohmann::json;

namespace {

// Returns the raw digest, 32 bytes for SHA-256. The explicit length keeps zero bytes, at which a
// plain C string would end.
std::string sha(const std::string& text, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Verifies a signature of `hash` with the public key of a Base64 DER certificate, as a relying
// party would for the mechanism.
bool verifies(const std::string& certificateBase64, int mechanism, const std::string& hash,
              const std::string& signatureBase64) {
    const std::string der = fake::base64Decode(certificateBase64);
    // d2i_X509 moves the pointer it is given past what it has read, so it gets this separate one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    const fake::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return false;
    // The hash comes without its algorithm, so its length decides: 32 bytes mean SHA-256, 48
    // SHA-384, and other lengths are treated as SHA-512.
    const EVP_MD* md = hash.size() == 32 ? EVP_sha256() : hash.size() == 48 ? EVP_sha384() : EVP_sha512();
    // Mechanisms from 0x43 up are checked with PSS padding and lower ones with PKCS #1 v1.5, so
    // 0x42 and 0x43 take different paths.
    const bool pss = mechanism >= 0x43;
    const fake::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(cert.get()), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    if (pss) {
        // A PSS signature verifies only when the mask digest and salt length match the signer's.
        // The salt here is as long as the digest, 32 bytes for SHA-256.
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST);
    }
    const std::string signature = fake::base64Decode(signatureBase64);
    // OpenSSL returns 0 or a negative number for a mismatch or an error, so only exactly 1 counts
    // as verified.
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                           hash.size()) == 1;
}

// Builds the JSON body of a sign request with one entry for each mechanism and hash pair, all for
// the same key. Hashes are passed in raw and encoded here.
std::string signBody(const std::string& keyID, const std::vector<std::pair<int, std::string>>& specs) {
    SignRequestData request;
    for (const auto& [mechanism, hash] : specs)
        request.signatures.push_back(
            SignSpec{keyID, std::nullopt, CryptoMechanism{mechanism}, fake::base64Encode(hash)});
    return json(request).dump();
}

// Speaks to a fake at a port through the request layer.
class Client {
public:
    explicit Client(unsigned short port) : port(port) {}

    template <typename Req, typename Resp>
    ErrorPair run(Req request, Resp& response) {
        // A new session for each request, so no test depends on a connection kept open from an
        // earlier one.
        Poco::Net::HTTPClientSession session("127.0.0.1", port);
        session.setTimeout(Poco::Timespan(10, 0));
        return tavrelProcess(session, logger, connectorName, request, response);
    }

    // Creates a sign transaction and polls it once.
    ErrorPair sign(const std::string& account, const std::string& authorization, const std::string& body,
                   SignsData& result, std::string* id = nullptr) {
        SignTransaction created;
        const ErrorPair posted = run(AuthSignTransaction(account, authorization, body), created);
        // Without a transaction there is nothing to poll, so the error of the POST is returned and
        // result stays untouched.
        if (posted.first != tavrel_ok) return posted;
        // Set before the poll, so the caller has the id even when the poll fails.
        if (id) *id = created.id;
        return run(GetSignatures(account, created.id), result);
    }

private:
    unsigned short port;
    // Must stay above logger, whose initialiser passes log to capturingLogger.
    Poco::AutoPtr<CapturingChannel> log;
    Poco::Logger& logger = capturingLogger("FakeSigningServiceTest", log);
};

// A started program that is stopped and reaped exactly once.
class RunningProgram {
public:
    // Takes charge of the child: no other code may wait for this pid, or stop() could not collect
    // its status.
    explicit RunningProgram(pid_t pid) : pid(pid) {}
    ~RunningProgram() {
        if (!reaped) stop();
    }
    // Two objects for one pid would both signal and reap it.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Sends SIGTERM and gives the program 10 s to exit; its wait status, or nullopt when it had to be
    // killed.
    std::optional<int> stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        // 100 rounds of 100 ms make up the 10 s. With WNOHANG, waitpid returns 0 at once while the
        // program is still running.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the pid may be given to another process, so the destructor must not
                // signal it again.
                reaped = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // SIGKILL cannot be caught or ignored, which is why the wait just before could block
        // without a limit.
        reaped = true;
        return std::nullopt;
    }

private:
    pid_t pid;
    bool reaped = false;
};

// Generated once and shared, because a 2048-bit RSA key is slow to make and the fixture is set up
// anew for each test.
std::shared_ptr<const fake::RsaKey> sharedKey() {
    static const auto key = std::make_shared<const fake::RsaKey>(2048);
    return key;
}

class FakeSigningServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        ignoreBrokenPipes();
        fake::FakeAccount account;
        account.id = "acc";
        fake::FakeKey key;
        key.key = sharedKey();
        // Two uses are just enough for the two signatures in the counter test, which then needs
        // the key to be spent.
        key.useCounter = 2;
        account.keys.push_back(key);
        service.model().addAccount(account);
        // The key was added without an ID, so the one the model holds is read back for use in
        // requests.
        keyID = service.model().account("acc")->keys[0].keyID;
    }

    // Must be declared before client, which is built from its port.
    fake::FakeSigningService service;
    Client client{service.port()};
    std::string keyID;
    const std::string hash256 = sha("message", EVP_sha256());
};

TEST_F(FakeSigningServiceTest, OneTimeTokensAndSignRequestsAreChecked) {
    service.model().addOneTimeToken("acc", "ott");
    struct Case {
        const char* what;
        std::string authorization;
        std::string body;
        ErrorPair expected;
    };
    const std::string valid = signBody(keyID, {{0x40, hash256}});
    // The rows share one token and their order matters. Three bad requests come before the valid
    // one, which succeeds only if a rejected request leaves the token unspent; the last row then
    // finds it used up. The second row sends 32 bytes where SHA-384 needs 48.
    const Case cases[] = {
        {"unknown token", "OTT other", valid, {tavrel_failure, "[401] Unauthorized"}},
        {"hash too short for SHA-384",
         "OTT ott",
         signBody(keyID, {{0x41, hash256}}),
         {tavrel_failure, "[400] Bad Request"}},
        {"unknown key", "OTT ott", signBody("00", {{0x40, hash256}}), {tavrel_failure, "[400] Bad Request"}},
        {"plain RSA", "OTT ott", signBody(keyID, {{0x01, hash256}}), {tavrel_failure, "[400] Bad Request"}},
        {"valid", "OTT ott", valid, {tavrel_ok, ""}},
        {"token used up", "OTT ott", valid, {tavrel_failure, "[401] Unauthorized"}},
    };
    for (const Case& c : cases) {
        SignTransaction created;
        EXPECT_EQ(client.run(AuthSignTransaction("acc", c.authorization, c.body), created), c.expected)
            << c.what;
    }
}

TEST_F(FakeSigningServiceTest, PollScriptThenSignaturesUntilTheCounterRunsOut) {
    // Each poll takes the next state, and the last one repeats. The poll inside sign sees 0, and
    // the three in the loop see 1, 4 and 4, where 4 is Done.
    service.model().setPollStates("acc", {0, 1, 4});
    service.model().addOneTimeToken("acc", "a");
    service.model().addOneTimeToken("acc", "b");
    SignsData result;
    std::string id;
    // Two signatures in one transaction cost two uses, so the counters reported with them are 1
    // and then 0.
    const std::string body = signBody(keyID, {{0x40, hash256}, {0x43, hash256}});
    ASSERT_EQ(getErrCode(client.sign("acc", "OTT a", body, result, &id)), tavrel_ok);
    std::vector<TransactionState> states{result.state};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(getErrCode(client.run(GetSignatures("acc", id), result)), tavrel_ok);
        states.push_back(result.state);
    }
    EXPECT_EQ(states, (std::vector<TransactionState>{TransactionState{0}, TransactionState{1},
                                                     TransactionState::Done, TransactionState::Done}));
    ASSERT_TRUE(result.signatures);
    ASSERT_EQ(result.signatures->size(), 2u);
    EXPECT_EQ((*result.signatures)[0].id, "1");
    EXPECT_EQ((*result.signatures)[0].useCounter, 1u);
    EXPECT_EQ((*result.signatures)[1].id, "2");
    EXPECT_EQ((*result.signatures)[1].useCounter, 0u);
    EXPECT_EQ(service.model().account("acc")->keys[0].useCounter, 0u);

    // A new script for the second transaction, so the single poll inside sign already finds it
    // done.
    service.model().setPollStates("acc", {4});
    ASSERT_EQ(getErrCode(client.sign("acc", "OTT b", signBody(keyID, {{0x40, hash256}}), result)), tavrel_ok);
    ASSERT_TRUE(result.signatures);
    // A spent key does not fail the request or the transaction; the signature entry itself carries
    // an error code in place of a value.
    EXPECT_FALSE((*result.signatures)[0].value);
    EXPECT_TRUE((*result.signatures)[0].errorCode);
}

TEST_F(FakeSigningServiceTest, SessionsOpenExpireAndCloseWithTheirTransaction) {
    service.model().addSessionToken("acc", "s1");
    const std::string body = signBody(keyID, {{0x40, hash256}});
    SignsData result;
    std::string opening;
    ASSERT_EQ(getErrCode(client.sign("acc", "STT s1", body, result, &opening)), tavrel_ok);
    EXPECT_EQ(result.state, TransactionState::Done);
    // The session's ID is "SID" followed by the ID of the transaction that opened it, which lets
    // the test build the later authorizations itself.
    EXPECT_EQ(service.model().openSession("s1"), "SID" + opening);

    ASSERT_EQ(getErrCode(client.sign("acc", "SID" + opening, body, result)), tavrel_ok);
    EXPECT_EQ(result.state, TransactionState::Done);
    service.model().expireSession("s1");
    std::string underSession;
    // The POST is still accepted under an expired session; the failure shows only in the
    // transaction's state when it is polled.
    ASSERT_EQ(getErrCode(client.sign("acc", "SID" + opening, body, result, &underSession)), tavrel_ok);
    EXPECT_EQ(result.state, TransactionState::Failed);
    EXPECT_EQ(result.errorCode, 1u);
    EXPECT_EQ(result.errorDescription, "session expired");

    TransactionInfo none;
    // Deleting the opening transaction closes its session. From then on the session's ID is
    // refused with 401, unlike after expiry, and a second delete finds nothing.
    EXPECT_EQ(client.run(DeleteTransaction("acc", TransactionKind::Sign, opening), none),
              (ErrorPair{tavrel_ok, ""}));
    EXPECT_FALSE(service.model().openSession("s1"));
    EXPECT_EQ(client.sign("acc", "SID" + opening, body, result),
              (ErrorPair{tavrel_failure, "[401] Unauthorized"}));
    EXPECT_EQ(client.run(DeleteTransaction("acc", TransactionKind::Sign, opening), none),
              (ErrorPair{tavrel_not_found, "Not Found"}));
}

TEST_F(FakeSigningServiceTest, AccountDataNeedsATokenAndDescribesTheAccount) {
    service.model().addOneTimeToken("acc", "t");
    DataTransaction created;
    // The token is given here without the "OTT " prefix that the sign requests carry. The wrong
    // one must not use up "t", which is needed next.
    EXPECT_EQ(client.run(AuthDataTransaction("acc", "wrong"), created),
              (ErrorPair{tavrel_failure, "[401] Unauthorized"}));
    ASSERT_EQ(getErrCode(client.run(AuthDataTransaction("acc", "t"), created)), tavrel_ok);
    AccountData data;
    ASSERT_EQ(getErrCode(client.run(GetAccountData("acc", created.id), data)), tavrel_ok);
    EXPECT_EQ(data.state, TransactionState::Done);
    EXPECT_EQ(data.accountID, "acc");
    ASSERT_TRUE(data.certificates);
    ASSERT_EQ(data.certificates->size(), 1u);
    EXPECT_EQ((*data.certificates)[0].keyID, keyID);
    // Still 2: reading the account data costs no use of the key.
    EXPECT_EQ((*data.certificates)[0].useCounter, 2u);
    EXPECT_EQ(data.supportedAlgorithms->size(), 6u);

    AccountStatus status;
    EXPECT_EQ(getErrCode(client.run(GetAccountStatus("acc"), status)), tavrel_ok);
    EXPECT_EQ(status.changeCounter, 1u);
}

// The executable: prints its port, loads a scenario, signs verifiably and stops on a signal.
TEST(FakeSigningServiceProgramTest, ServesAScenarioAndSignsVerifiably) {
    clearProxyEnvironment();
    ignoreBrokenPipes();
    // The process ID in the name keeps test runs that go on at the same time from sharing one
    // file.
    const auto scenarioFile =
        std::filesystem::temp_directory_path() / ("fake-scenario-" + std::to_string(::getpid()) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(scenarioFile) << R"({"accounts":[{"id":"acc-9","oneTimeTokens":["t1","t2"],)"
                                   R"("keys":[{"bits":2048,"useCounter":5}]}]})";
    Poco::Pipe out;
    Poco::ProcessHandle process = Poco::Process::launch(
        FAKE_SIGNING_SERVICE_PROGRAM, {"--scenario", scenarioFile.string()}, nullptr, &out, nullptr);
    // Created right after the launch, so that a failing ASSERT below, which returns from the test,
    // still stops the program.
    RunningProgram program(process.id());

    std::string line;
    for (char c = 0; c != '\n';) {
        // Waiting before each single byte bounds the read, so a program that prints nothing fails
        // the test after 60 s instead of hanging it.
        pollfd ready{out.readHandle(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "no PORT line";
        ASSERT_EQ(out.readBytes(&c, 1), 1) << line;
        if (c != '\n') line += c;
    }
    // Removed only after the port line has come, not straight after the launch, as the program
    // needs time to read it.
    std::filesystem::remove(scenarioFile);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // For "PORT 40123" the number is then taken from position 5.
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    Client client(static_cast<unsigned short>(std::stoi(line.substr(5))));

    QuilloraInfo info;
    ASSERT_EQ(client.run(GetServiceInfo(), info), (ErrorPair{tavrel_ok, ""}));
    EXPECT_EQ(info.name, "fake");

    DataTransaction created;
    // Spends t1, so the signing below has to use t2: each token is good for one request.
    ASSERT_EQ(getErrCode(client.run(AuthDataTransaction("acc-9", "t1"), created)), tavrel_ok);
    AccountData data;
    ASSERT_EQ(getErrCode(client.run(GetAccountData("acc-9", created.id), data)), tavrel_ok);
    ASSERT_TRUE(data.certificates);
    // Refers into data, which therefore must not be filled again while cert is in use.
    const CertData& cert = data.certificates->at(0);

    const std::string hash = sha("to be signed", EVP_sha256());
    SignsData result;
    ASSERT_EQ(getErrCode(client.sign("acc-9", "OTT t2", signBody(*cert.keyID, {{0x40, hash}, {0x43, hash}}),
                                     result)),
              tavrel_ok);
    ASSERT_TRUE(result.signatures);
    ASSERT_EQ(result.signatures->size(), 2u);
    EXPECT_TRUE(verifies(cert.value, 0x40, hash, *(*result.signatures)[0].value));
    EXPECT_TRUE(verifies(cert.value, 0x43, hash, *(*result.signatures)[1].value));
    // The same signature must fail for another text, which shows that verifies does not accept
    // just anything.
    EXPECT_FALSE(
        verifies(cert.value, 0x40, sha("something else", EVP_sha256()), *(*result.signatures)[0].value));

    // Stopped explicitly to get the wait status; the destructor then has nothing left to do.
    const std::optional<int> status = program.stop();
    ASSERT_TRUE(status) << "did not stop on SIGTERM";
    // The program has to handle SIGTERM and exit with 0; being ended by the signal itself would
    // make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
