// Digests and ciphers of the crypto core against OpenSSL, 1 MiB per operation.
//
// The baseline is OpenSSL's portable code: its CPU-specific paths are switched off through
// OPENSSL_ia32cap, which libcrypto reads when it is loaded, so the binary re-executes itself
// with the variable set when it is unset.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/CMD5.h"
#include "core/CSHA1.h"
#include "core/CSHA256.h"
#include "core/CSHA512.h"
#include "core/CTripleDES.h"
#include "core/algo_des.h"

namespace {

constexpr const char* portableCapabilities = "~0x10000A0000000000:~0x20000128";
// A multiple of the 8-byte DES block, on which the ECB loop and the unpadded OpenSSL runs rely:
// 1048576 / 8 = 131072 blocks.
constexpr std::size_t bufferSize = 1 << 20;

// Makes the pseudo-random input at the first call and shares it from then on. The fixed seed gives
// both sides of a comparison, and repeated runs, the same bytes. The cases call this before their
// timed loop, so filling the buffer is not measured.
const std::vector<std::uint8_t>& buffer() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> out(bufferSize);
        std::mt19937 random(1);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(random());
        }
        return out;
    }();
    return data;
}

// Three different 8-byte DES keys end to end, so that EDE3 does not collapse into single DES.
// OpenSSL's DES-ECB takes only the first 8 bytes.
const std::uint8_t tripleKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x23, 0x45, 0x67, 0x89,
                                    0xAB, 0xCD, 0xEF, 0x01, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23};

bool legacyLoaded = false;

template <typename Digest>
void moduleDigest(benchmark::State& state) {
    const auto& data = buffer();
    // Large enough for SHA-512, whose 64 bytes are the longest digest registered with this
    // template.
    std::uint8_t out[64];
    for (auto _ : state) {
        // A new object in each iteration keeps state from carrying over and puts its construction
        // into the timing. EVP_Digest in the OpenSSL case likewise sets up and finishes a digest
        // in each call.
        Digest digest;
        digest.hashInit(data.data(), 0, static_cast<core::s8>(data.size()));
        digest.hashFinal(out);
        benchmark::DoNotOptimize(out);
    }
    // Google Benchmark turns this into the "bytes_per_second" counter that RecordingReporter
    // collects; without it the summary would list the case as not run.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void opensslDigest(benchmark::State& state, const EVP_MD* md) {
    const auto& data = buffer();
    std::uint8_t out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int size = 0;
        EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void moduleDesEcb(benchmark::State& state) {
    const auto& data = buffer();
    std::vector<std::uint8_t> out(data.size());
    for (auto _ : state) {
        // The module is called once per block, 131072 times an iteration, while the OpenSSL case
        // passes the whole buffer in one call. The ratio therefore includes the cost of these
        // calls.
        for (std::size_t at = 0; at < data.size(); at += 8) {
            algo_DES_DESProcess(tripleKey, data.data() + at, out.data() + at, 1);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void moduleTripleDesCbc(benchmark::State& state) {
    // A private copy, because the cipher is handed a non-const pointer and the shared buffer must
    // stay the same for the other cases.
    std::vector<std::uint8_t> input(buffer());
    std::vector<std::uint8_t> out(input.size());
    std::uint8_t iv[8] = {};
    crypto::CTripleDES cipher;
    // Key, mode and IV are set once, before the loop, so their setup stays out of the timing, as
    // it does in opensslCipher.
    cipher.SetKey(tripleKey, sizeof tripleKey);
    cipher.SetEncryptMode(1);
    cipher.SetIV(iv);
    for (auto _ : state) {
        cipher.TransformBlock(input.data(), 0, static_cast<core::s8>(input.size()), out.data(), 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void opensslCipher(benchmark::State& state, const char* name) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    // The fetch gives null when no loaded provider offers the cipher under this name.
    if (cipher == nullptr) {
        state.SkipWithError("cipher not available");
        return;
    }
    const auto& data = buffer();
    // An update may write up to one block less one byte beyond its input length, 7 bytes for DES,
    // so 16 spare bytes are enough.
    std::vector<std::uint8_t> out(data.size() + 16);
    // ECB has no chaining and ignores the IV; it matters only for the CBC case.
    const std::uint8_t iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, tripleKey, iv, nullptr);
    // Whole blocks go in and, without padding, the same number of bytes comes out, so no final
    // call is needed. In CBC the chain runs on from one iteration into the next, which changes the
    // output but not the amount of work.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int written = 0;
        EVP_EncryptUpdate(ctx, out.data(), &written, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Single DES lives in OpenSSL 3's legacy provider, which may be absent, so this case checks for it
// first. DES-EDE3-CBC comes from the default provider and is registered with opensslCipher
// directly.
void opensslDesEcb(benchmark::State& state) {
    if (!legacyLoaded) {
        state.SkipWithError("OpenSSL legacy provider did not load; no DES-ECB baseline");
        return;
    }
    opensslCipher(state, "DES-ECB");
}

// Keeps the console output and remembers each case's bytes per second for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            // A case ended by SkipWithError carries the error mark and stays out of the map, so
            // that printSummary reports no comparison instead of a false figure.
            if (!run.error_occurred && found != run.counters.end()) {
                bytesPerSecond[run.benchmark_name()] = found->second.value;
            }
        }
    }
};

struct Pair {
    const char* label;
    const char* module;
    const char* openssl;
    double target;  // 0: none
};

// The second and third texts must equal the names registered in main, as they are the keys looked
// up in the results. A mismatch raises no error; the pair is just printed without a comparison.
const Pair pairs[] = {
    {"SHA-256", "SHA-256/module", "SHA-256/openssl", 0.5},
    {"SHA-512", "SHA-512/module", "SHA-512/openssl", 0.5},
    {"SHA-1", "SHA-1/module", "SHA-1/openssl", 0},
    {"MD5", "MD5/module", "MD5/openssl", 0},
    {"DES-ECB", "DES-ECB/module", "DES-ECB/openssl", 0},
    {"DES-EDE3-CBC", "DES-EDE3-CBC/module", "DES-EDE3-CBC/openssl", 0},
};

void printSummary(const std::map<std::string, double>& results) {
    const double mebibyte = 1024.0 * 1024.0;
    std::printf("\n");
    for (const Pair& pair : pairs) {
        const auto module = results.find(pair.module);
        const auto openssl = results.find(pair.openssl);
        if (module == results.end() || openssl == results.end()) {
            std::printf("%-13s no comparison (%s)\n", pair.label,
                        module == results.end() ? "module case not run" : "OpenSSL case skipped or not run");
            continue;
        }
        // Above 1 the module is the faster one: 300 MiB/s against 600 MiB/s gives 0.50, which
        // meets a target of 0.5. The target is compared with the unrounded value, so 0.498 prints
        // as 0.50 and still counts as missed.
        const double ratio = module->second / openssl->second;
        std::printf("%-13s module %8.1f MiB/s  OpenSSL %8.1f MiB/s  ratio %.2f", pair.label,
                    module->second / mebibyte, openssl->second / mebibyte, ratio);
        if (pair.target > 0) {
            std::printf("  target >= %.1f %s", pair.target, ratio >= pair.target ? "met" : "MISSED");
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* capabilities = std::getenv("OPENSSL_ia32cap");
    // Only a process started without the variable gets in here. The re-executed one finds it set
    // and goes on, so this cannot loop, and a value chosen by the caller is kept.
    if (capabilities == nullptr) {
        setenv("OPENSSL_ia32cap", portableCapabilities, 1);
        // On success execv does not return, and the new process inherits the environment just
        // changed as well as the arguments. The two lines after it are thus reached only on
        // failure.
        execv("/proc/self/exe", argv);
        std::perror("re-executing with OPENSSL_ia32cap");
        return 1;
    }
    std::printf("OPENSSL_ia32cap=%s\n", capabilities);

    // Loading "legacy" alone would switch the default provider off, so both are loaded.
    OSSL_PROVIDER* defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    OSSL_PROVIDER* legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    legacyLoaded = legacyProvider != nullptr;
    if (!legacyLoaded) {
        std::printf("OpenSSL legacy provider did not load: DES-ECB baseline skipped\n");
    }

    benchmark::RegisterBenchmark("SHA-256/module", moduleDigest<crypto::CSHA256>);
    benchmark::RegisterBenchmark("SHA-256/openssl", opensslDigest, EVP_sha256());
    benchmark::RegisterBenchmark("SHA-512/module", moduleDigest<crypto::CSHA512>);
    benchmark::RegisterBenchmark("SHA-512/openssl", opensslDigest, EVP_sha512());
    benchmark::RegisterBenchmark("SHA-1/module", moduleDigest<crypto::CSHA1>);
    benchmark::RegisterBenchmark("SHA-1/openssl", opensslDigest, EVP_sha1());
    benchmark::RegisterBenchmark("MD5/module", moduleDigest<crypto::CMD5>);
    benchmark::RegisterBenchmark("MD5/openssl", opensslDigest, EVP_md5());
    benchmark::RegisterBenchmark("DES-ECB/module", moduleDesEcb);
    benchmark::RegisterBenchmark("DES-ECB/openssl", opensslDesEcb);
    benchmark::RegisterBenchmark("DES-EDE3-CBC/module", moduleTripleDesCbc);
    benchmark::RegisterBenchmark("DES-EDE3-CBC/openssl", opensslCipher, "DES-EDE3-CBC");

    // Takes the benchmark options, such as a filter, out of the arguments. Pairs that a filter
    // leaves incomplete appear in the summary without a ratio.
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter.bytesPerSecond);

    // Unloaded only after the runs, since the cipher cases fetch from these providers while they
    // execute.
    if (legacyProvider != nullptr) {
        OSSL_PROVIDER_unload(legacyProvider);
    }
    if (defaultProvider != nullptr) {
        OSSL_PROVIDER_unload(defaultProvider);
    }
    return 0;
}
