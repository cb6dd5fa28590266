/*
 * Each test starts a server with one card, lets the module sign on a second thread or directly on
 * the test's own, and plays the companion that sees the request and may answer it. The fixture's
 * fields carry the signing thread's result and output back, and joining that thread is what makes
 * them readable. Refusals are checked by the return value, by an output buffer that keeps its
 * filling and by the absence of a request on the server. The later tests call the token's sign
 * method directly to reach states that the exported calls do not let through.
 */
#pragma once
// C_Sign against the server program with a card whose requests the test answers itself, as the
// companion: what is refused before any request, what each answer gives the application, and how
// a wait that nobody answers ends. Shared by the sanitizer build.

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CardRepository.h"
#include "ModuleCalls.h"
#include "P11/front/Globals.h"
#include "P11/objects/RSAPrivateKeyObject.h"
#include "P11/token/CryptoOperation.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/Session.h"
#include "P11/token/Slot.h"
#include "P11/token/Token.h"
#include "RepoClient/ByteCodec.h"
#include "RepoClient/RepoClient.h"
#include "core/Pkcs11Exception.h"
#include "testing/support/OtherUserListener.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Answer = Companion::Answer;

// The card name in the path must stay the one that start() gives to addCard, or no request would
// match.
const std::regex signatureRequest("^/cards/signing/signatures/[0-9]+$");
// Bounds each wait for a notification, so that a request that is missing fails the test instead of
// hanging it.
constexpr auto hangBound = 60s;

// A test calls start() first, then either signs on its own thread or pairs one startSigning() with
// one signResult(). Between those two calls the signing thread owns output, outputLength and
// signed_, and the test must not touch them.
class RemoteSignature : public testing::Test {
protected:
    // The thread is joined first because it uses the session and the output, and because
    // destroying a joinable std::thread ends the process. The library is finalised while the
    // repository member still exists. A test that has already finalised it is fine, as the result
    // is not looked at.
    ~RemoteSignature() override {
        if (signer.joinable()) signer.join();
        C_Finalize(nullptr);
    }

    // The server with one card of a 2048-bit key in its reader, changed by `edit`; the library
    // initialised with a session on the card's slot.
    void start(const std::function<void(json&)>& edit = {}) {
        // The card is in its reader before C_Initialize, so the first slot list with a token
        // present already shows exactly one slot.
        repository = std::make_unique<CardRepository>();
        repository->addCard("signing", 0x2A, edit);
        repository->placeCard(CardRepository::reader0, "signing");
        ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
        const std::vector<CK_SLOT_ID> slots = slotList(CK_TRUE);
        ASSERT_EQ(1u, slots.size());
        slotID = slots[0];
        hSession = openSession(slotID, readWrite);
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        CK_ULONG count = 0;
        ASSERT_EQ(CKR_OK, C_FindObjectsInit(hSession, &byClass, 1));
        ASSERT_EQ(CKR_OK, C_FindObjects(hSession, &privateKey, 1, &count));
        ASSERT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
        ASSERT_EQ(1u, count);
    }

    CK_RV signInit(CK_MECHANISM_TYPE type = CKM_SHA256_RSA_PKCS) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return C_SignInit(hSession, &mechanism, privateKey);
    }

    // C_SignInit with CKM_SHA256_RSA_PKCS, then C_Sign of a document into a buffer of `length` bytes
    // filled with `canary`, on a thread of its own.
    void startSigning(CK_ULONG length = 256) {
        // The buffer gets its size before the thread starts, because the thread passes its address
        // to C_Sign. The filling shows afterwards whether anything was written.
        output.assign(length, canary);
        outputLength = length;
        signer = std::thread([this] {
            // A refusal by C_SignInit ends in the same field as one by C_Sign, so signResult()
            // does not tell which of them refused.
            signed_ = signInit();
            if (signed_ != CKR_OK) return;
            CK_BYTE data[] = {'d', 'o', 'c'};
            signed_ = C_Sign(hSession, data, sizeof data, output.data(), &outputLength);
        });
    }
    // Call it once for each startSigning(), since joining a thread a second time throws.
    CK_RV signResult() {
        signer.join();
        return signed_;
    }

    // The next signature request the module places; nothing when none comes in time.
    std::optional<std::string> nextRequest() {
        const auto created =
            repository->companion.notifications().waitFor(signatureRequest, "creation", hangBound);
        if (!created) return std::nullopt;
        return created->subject;
    }

    // True when the module placed no signature request: a node made afterwards is announced after
    // any request would have been, so once its creation is seen no request creation may wait.
    bool noRequestPlaced() {
        const std::string marker = "/markers/" + RepoClient::get_timestamp();
        if (!repository->companion.create(marker, json::object())) return false;
        auto& notifications = repository->companion.notifications();
        // The order of the two waits matters: only after the marker has been seen does an empty
        // look, with no waiting time, prove that no request came before it.
        return notifications.waitFor(std::regex(marker), "creation", hangBound) &&
               !notifications.waitFor(signatureRequest, "creation", 0ms);
    }

    // Differs from 0x33, 0x44 and 0x55, the bytes the answered signatures are made of, so written
    // output cannot pass for untouched output.
    static constexpr CK_BYTE canary = 0xCC;
    std::unique_ptr<CardRepository> repository;
    CK_SLOT_ID slotID = 0;
    CK_SESSION_HANDLE hSession = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    std::thread signer;
    CK_RV signed_ = CKR_GENERAL_ERROR;
    std::vector<CK_BYTE> output;
    CK_ULONG outputLength = 0;
};

// Searching backwards from position 0 can match only at the start of a line, which makes rfind a
// prefix test. For the text "Exception: a\nb\nException: c" and the start "Exception: " the count
// is 2.
std::size_t linesStartingWith(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) ++count;
    return count;
}

TEST_F(RemoteSignature, AKeyWithoutUsesLeftIsRefusedBeforeAnyRequest) {
    // The edit changes the card's first key, the one the session then finds as its private key.
    start([](json& card) { card["keys"][0]["useCounter"] = 0; });
    ASSERT_NO_FATAL_FAILURE();
    startSigning();
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, signResult());
    EXPECT_TRUE(noRequestPlaced());
}

TEST_F(RemoteSignature, AServerGoneAfterSignInitIsATokenNotPresent) {
    start();
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_EQ(CKR_OK, signInit());
    const std::filesystem::path runFile = repository->server.runFile();
    const std::filesystem::path kept = runFile.string() + ".kept";
    // Only the run file goes away, the server process keeps running. The file is put back before
    // noRequestPlaced(), which has to create its marker on that same server.
    std::filesystem::rename(runFile, kept);
    CK_BYTE data[] = {'d'};
    std::vector<CK_BYTE> out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, C_Sign(hSession, data, sizeof data, out.data(), &length));
    std::filesystem::rename(kept, runFile);
    EXPECT_TRUE(noRequestPlaced());
}

// A server killed with kill -9 leaves its run file, and another user takes both of its ports. The
// signature under way fails as with the server gone, no slot shows, the trace says why, and the
// listeners hear nothing: neither the data to sign nor a read.
TEST_F(RemoteSignature, PortsOfAKilledServerHeldByAnotherUserHearNothing) {
    using testsupport::OtherUserListener;
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to listen as another user";
    start();
    ASSERT_NO_FATAL_FAILURE();
    ASSERT_EQ(CKR_OK, signInit());
    int requestPort = 0;
    int publisherPort = 0;
    // The ports are read while the server still runs. The test then waits for the killed process
    // to exit, so that the other user's listener can take the same ports.
    ASSERT_TRUE(RepoClient::get_ports(requestPort, publisherPort));
    testsupport::ServerProcess& server = repository->server.process();
    server.signal(SIGKILL);
    ASSERT_TRUE(server.waitForExit());
    OtherUserListener other({requestPort, publisherPort});

    const ScopedModuleLogging logging;
    CK_RV signature = CKR_OK;
    // Starts at a value other than 0, so the 0 expected below must have been written by
    // C_GetSlotList.
    CK_ULONG count = 9;
    const std::string trace = traceOf([&] {
        CK_BYTE data[] = {'d', 'o', 'c'};
        std::vector<CK_BYTE> out(256);
        CK_ULONG length = out.size();
        signature = C_Sign(hSession, data, sizeof data, out.data(), &length);
        EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &count));
    });
    // The run file is still there in this case, and the result is CKR_FUNCTION_FAILED, not the
    // CKR_TOKEN_NOT_PRESENT of a run file that is gone.
    EXPECT_EQ(CKR_FUNCTION_FAILED, signature);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(OtherUserListener::Traffic{}, other.stop());
    for (const int port : {requestPort, publisherPort}) {
        EXPECT_NE(std::string::npos, trace.find("127.0.0.1:" + std::to_string(port) +
                                                ": its listening socket belongs to uid 65534"))
            << trace;
    }
}

TEST_F(RemoteSignature, EachAnswerReachesTheApplicationAndEndsTheOperation) {
    start();
    ASSERT_NO_FATAL_FAILURE();
    // A 2048-bit key gives signatures of 256 bytes, so these two values are one byte too long and
    // one byte too short.
    const Bytes longer(257, 0x33);
    const Bytes shorter(255, 0x44);
    // The expected output for the short value is one zero byte followed by the 255 bytes, 256 in
    // all. An RSA signature is a big-endian number, so a zero in front leaves its value unchanged.
    Bytes paddedShorter(1 + shorter.size(), 0);
    std::copy(shorter.begin(), shorter.end(), paddedShorter.begin() + 1);
    // Without a value the answer is done but carries none. The first patch lets a case send JSON
    // that the string member cannot express, such as a number as value.
    const auto done = [](std::optional<std::string> value, std::optional<json> firstPatch = std::nullopt) {
        Answer answer;
        answer.value = std::move(value);
        answer.firstPatch = std::move(firstPatch);
        return answer;
    };
    Answer cancelled;
    cancelled.state = Answer::State::Cancelled;
    Answer refused;
    refused.state = Answer::State::Error;
    refused.error = {{"code", 5}, {"description", "refused"}};
    const struct {
        const char* what;
        Answer answer;
        CK_ULONG buffer;
        CK_RV result;
        // The output after the call; empty: untouched.
        Bytes written;
        // How many lines starting with "Exception: " the module may write to stderr. Only the
        // value of the wrong JSON type is expected to cause one.
        std::size_t exceptionLines;
    } cases[] = {
        {"cancelled", cancelled, 256, CKR_FUNCTION_CANCELED, {}, 0},
        {"error", refused, 256, CKR_KEY_FUNCTION_NOT_PERMITTED, {}, 0},
        {"done without a value", done(std::nullopt), 256, CKR_FUNCTION_FAILED, {}, 0},
        {"done with a value that is no Base64", done("@@@@"), 256, CKR_FUNCTION_FAILED, {}, 0},
        {"done with a number as value",
         done(std::nullopt, json{{"value", 12}}),
         256,
         CKR_FUNCTION_FAILED,
         {},
         1},
        {"done with a value longer than the key",
         done(ByteCodec::toBase64(longer)),
         300,
         CKR_FUNCTION_FAILED,
         {},
         0},
        {"done with a value shorter than the key", done(ByteCodec::toBase64(shorter)), 256, CKR_OK,
         paddedShorter, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // The capture spans the whole life of the signing thread, from before its start until
        // after its join, so its stderr lines are counted for this row and not for the next.
        testing::internal::CaptureStderr();
        startSigning(row.buffer);
        const std::optional<std::string> request = repository->companion.answer(row.answer, hangBound);
        // The thread is joined before the request is asserted, so a missing request does not leave
        // it running behind a failed assertion.
        const CK_RV result = signResult();
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(request);
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.exceptionLines, linesStartingWith(errors, "Exception: ")) << errors;
        if (row.written.empty()) {
            EXPECT_EQ(std::vector<CK_BYTE>(row.buffer, canary), output);
        } else {
            EXPECT_EQ(row.written.size(), outputLength);
            EXPECT_EQ(row.written, Bytes(output.begin(), output.begin() + outputLength));
        }
        // The request was deleted with its answer.
        EXPECT_TRUE(repository->companion.read(*request).value_or(json()).is_null());
    }
    // C_SignInit would be refused if the last signature were still active. The rows before rely on
    // the same thing, because each one starts with a C_SignInit on the same session.
    EXPECT_EQ(CKR_OK, signInit());
}

TEST_F(RemoteSignature, AnUnansweredWaitLetsOtherCallsGoOnAndEndsWhenTheServerGoes) {
    const struct {
        const char* what;
        std::function<void(CardRepository&)> end;
        CK_RV result;
    } cases[] = {
        {"the run file removed",
         [](CardRepository& repository) { std::filesystem::remove(repository.server.runFile()); },
         CKR_FUNCTION_FAILED},
        {"the server shut down",
         [](CardRepository&) {
             const auto client = RepoClient::create();
             ASSERT_TRUE(client);
             json reply;
             EXPECT_TRUE(client->send_request(RepoClient::get_id(), "shutdown", json::object(), reply));
         },
         CKR_FUNCTION_FAILED},
    };
    // Each row ends the server's service, so each needs a repository, a library and a session of
    // its own.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        start();
        ASSERT_NO_FATAL_FAILURE();
        startSigning();
        // Seeing the request proves that C_Sign has got as far as asking for an answer. Ending the
        // server earlier would test a different refusal.
        ASSERT_TRUE(nextRequest());
        CK_ULONG count = 0;
        // This call runs while the other thread waits inside C_Sign. It could not return if that
        // wait kept other calls locked out.
        EXPECT_EQ(CKR_OK, C_GetSlotList(CK_TRUE, nullptr, &count));
        EXPECT_EQ(1u, count);
        row.end(*repository);
        EXPECT_EQ(row.result, signResult());
        EXPECT_EQ(std::vector<CK_BYTE>(256, canary), output);
        // The library is finalised before its server is destroyed, and both are gone before the
        // next row calls start().
        C_Finalize(nullptr);
        repository.reset();
    }
}

TEST_F(RemoteSignature, ClosingTheSessionEndsTheWaitAndDeletesTheRequest) {
    start();
    ASSERT_NO_FATAL_FAILURE();
    startSigning();
    // The session is closed only once the request exists, so that there is a wait to end and a
    // node to delete. Nobody answers here, so the node's removal cannot come from an answer.
    const std::optional<std::string> request = nextRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(CKR_OK, C_CloseSession(hSession));
    EXPECT_EQ(CKR_SESSION_CLOSED, signResult());
    EXPECT_TRUE(repository->companion.read(*request).value_or(json()).is_null());
}

// The token, the session and its private key as the module holds them, for a signature asked of
// the token directly.
struct TokenParts {
    std::shared_ptr<pkcs11::Token> token;
    std::shared_ptr<pkcs11::Session> session;
    std::shared_ptr<pkcs11::RSAPrivateKeyObject> key;
};

// Needs an initialised library and handles that are still valid. The key is null when the object
// is not an RSA private key, so callers assert it before use.
TokenParts tokenParts(CK_SLOT_ID slotID, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE privateKey) {
    const std::shared_ptr<pkcs11::Slot> slot = Globals::current().getPkcs11Instance()->getSlot(slotID);
    TokenParts parts{slot->getToken(slotID), slot->getSession(hSession), nullptr};
    parts.key = std::dynamic_pointer_cast<pkcs11::RSAPrivateKeyObject>(parts.token->getObject(privateKey));
    return parts;
}

// The PSS parameters' hash cannot disagree with their MGF after C_SignInit; the token still takes the
// service mechanism from the MGF alone.
TEST_F(RemoteSignature, APssSignatureTakesItsServiceMechanismFromTheMgf) {
    start([](json& card) { card["supportedAlgorithms"] = {64, 68}; });
    ASSERT_NO_FATAL_FAILURE();
    const TokenParts parts = tokenParts(slotID, hSession, privateKey);
    ASSERT_TRUE(parts.key);
    // The hash names SHA-256 while the MGF names SHA-384. With the 48-byte hash below, the request
    // must carry algorithm 68, which shows that the MGF decided.
    const CK_RSA_PKCS_PSS_PARAMS params{CKM_SHA256, CKG_MGF1_SHA384, 32};
    // The operation is put into the session directly, because C_SignInit would refuse parameters
    // that disagree.
    parts.session->operations()->signature =
        std::make_shared<const pkcs11::CryptoOperation>(CKM_RSA_PKCS_PSS, &params, privateKey);
    const Bytes hash(48, 0x48);
    core::u1Array data(hash);
    std::vector<CK_BYTE> out(256);
    // The token's sign call below blocks this thread until an answer comes, so the companion's
    // part has to run on another. It uses the hash by reference and must be joined before the test
    // returns.
    std::thread answering([&] {
        const auto created =
            repository->companion.notifications().waitFor(signatureRequest, "creation", hangBound);
        ASSERT_TRUE(created);
        const json node = repository->companion.read(created->subject).value_or(json());
        EXPECT_EQ(68, node["data"].value("algorithm", 0)) << node.dump();
        EXPECT_EQ(ByteCodec::toBase64(hash), node["data"].value("inputData", "")) << node.dump();
        repository->companion.patch(created->subject,
                                    {{"state", "done"}, {"value", ByteCodec::toBase64(Bytes(256, 0x55))}});
    });
    EXPECT_NO_THROW(
        parts.token->sign(parts.session.get(), parts.key.get(), &data, CKM_RSA_PKCS_PSS, out.data()));
    answering.join();
    EXPECT_EQ(std::vector<CK_BYTE>(256, 0x55), out);
}

TEST_F(RemoteSignature, AMechanismTheCardLacksOrAKeyOutsideTheCardIsRefusedBeforeAnyRequest) {
    // The card lists 64 but not 65, the service mechanism of a bare 48-byte hash.
    start();
    ASSERT_NO_FATAL_FAILURE();
    // C_SignInit accepts the bare RSA mechanism, since the length of the hash, which selects the
    // service mechanism, is known only when C_Sign gets the data.
    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    std::vector<CK_BYTE> hash(48, 0x48);
    std::vector<CK_BYTE> out(256, canary);
    CK_ULONG length = out.size();
    EXPECT_EQ(CKR_MECHANISM_INVALID, C_Sign(hSession, hash.data(), hash.size(), out.data(), &length));

    // A key object whose container index is past the card's keys.
    const TokenParts parts = tokenParts(slotID, hSession, privateKey);
    ASSERT_TRUE(parts.key);
    // Works on a copy, so the key object held by the token keeps its own container index.
    pkcs11::RSAPrivateKeyObject outside(parts.key.get());
    outside.m_containerIndex = 7;
    // The refused C_Sign ended the first operation, so a new one can be started for the direct
    // call.
    ASSERT_EQ(CKR_OK, signInit());
    core::u1Array digest(Bytes(32, 0x32));
    // Caught by hand because the error code has to be compared, not just the type of the
    // exception.
    try {
        parts.token->sign(parts.session.get(), &outside, &digest, CKM_SHA256_RSA_PKCS, out.data());
        ADD_FAILURE() << "signed with a key outside the card";
    } catch (const pkcs11::Pkcs11Exception& e) {
        EXPECT_EQ(CKR_KEY_HANDLE_INVALID, e.getError());
    }
    // Both refused attempts were given this buffer, so one comparison covers the two.
    EXPECT_EQ(std::vector<CK_BYTE>(256, canary), out);
    EXPECT_TRUE(noRequestPlaced());
}

}  // namespace
