/*
 * Times the module's RSA public operation and OpenSSL's on the same key and inputs, then compares
 * them. Both benchmarks build their inputs through fixedInputs and do their key setup before the
 * timed loop. CollectingReporter keeps the times while still printing them, and main looks both up
 * by benchmark name once the runs are over.
 */
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <random>

#include "RandomBytes.h"
#include "RsaFixtures.h"
#include "core/rsa.h"

// RSAPublicBlock against OpenSSL's raw public operation (EVP_PKEY_encrypt, no padding) on the
// 2048-bit fixture key with e = 65537 and the same fixed inputs. Ends with one line giving
// microseconds per operation for both and the ratio module/OpenSSL.
namespace {

const char* const KeyName = "rsa2048_e65537";
constexpr double TargetRatio = 3.0;

std::vector<std::vector<std::uint8_t>> fixedInputs(const R_RSA_PUBLIC_KEY& key) {
    // The constant seed gives both benchmarks the same 16 inputs in every run.
    std::mt19937 rng(2048);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (int i = 0; i < 16; ++i) {
        std::vector<std::uint8_t> input = randomBytes(rng, 256);
        // A first byte one lower than the modulus's makes the whole big-endian number smaller,
        // whatever the other 255 bytes are: 0xc3 in the modulus gives 0xc2 here. Raw RSA needs an
        // input below the modulus.
        input[0] = static_cast<std::uint8_t>(key.modulus[0] - 1);  // below n
        inputs.push_back(input);
    }
    return inputs;
}

void BM_Module_RSAPublicBlock(benchmark::State& state) {
    const R_RSA_PUBLIC_KEY key = fixtures::publicKeyOf(KeyName);
    const auto inputs = fixedInputs(key);
    unsigned char output[256];
    unsigned int length = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Goes round the 16 inputs: the 17th iteration takes the first one again.
        const auto& input = inputs[i++ % inputs.size()];
        if (RSAPublicBlock(output, &length, input.data(), 256, &key) != 0)
            state.SkipWithError("RSAPublicBlock failed");
        benchmark::DoNotOptimize(output);
    }
}

void BM_OpenSSL_RawPublic(benchmark::State& state) {
    const R_RSA_PUBLIC_KEY key = fixtures::publicKeyOf(KeyName);
    const auto inputs = fixedInputs(key);
    const auto pkey = fixtures::opensslKey(KeyName);
    // One context serves all iterations, so its creation and padding setup are not part of the
    // measured time.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1) {
        state.SkipWithError("OpenSSL context setup failed");
        return;
    }
    unsigned char output[256];
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& input = inputs[i++ % inputs.size()];
        // Set anew each time because the call reads it as the buffer's capacity and overwrites it
        // with the length written.
        std::size_t length = sizeof(output);
        if (EVP_PKEY_encrypt(ctx.get(), output, &length, input.data(), input.size()) != 1)
            state.SkipWithError("EVP_PKEY_encrypt failed");
        benchmark::DoNotOptimize(output);
    }
}

BENCHMARK(BM_Module_RSAPublicBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSSL_RawPublic)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of every run besides printing it.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The adjusted time is in the unit the benchmark was registered with, so the map holds
        // microseconds only as long as both registrations use kMicrosecond. A later run of the
        // same name replaces the earlier value.
        for (const auto& run : runs) microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> microseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto module = reporter.microseconds.find("BM_Module_RSAPublicBlock");
    const auto openssl = reporter.microseconds.find("BM_OpenSSL_RawPublic");
    // A benchmark left out by a command-line filter has no entry, and then no comparison is
    // printed.
    if (module != reporter.microseconds.end() && openssl != reporter.microseconds.end() &&
        openssl->second > 0) {
        // For example, 90 us against 30 us gives 3.00 and "met". The unrounded ratio decides, so
        // 3.004 prints as 3.00 but counts as "missed". The exit status is 0 either way.
        const double ratio = module->second / openssl->second;
        std::printf(
            "RSAPublicBlock 2048-bit e=65537: module %.1f us, OpenSSL %.1f us, ratio %.2f (target <= %.0f): "
            "%s\n",
            module->second, openssl->second, ratio, TargetRatio, ratio <= TargetRatio ? "met" : "missed");
    }
    return 0;
}
