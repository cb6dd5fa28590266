/*
 * Loads RSA keys from the fixture directory in two forms: as the core's key structures, built from
 * files of hex values, and as OpenSSL keys read from PEM files. Tests use the second as a
 * reference for the first. The structures have fixed-size fields, so each value is converted to
 * bytes and right-aligned to a width worked out from the bit length of the modulus. A fixture that
 * cannot be opened throws std::runtime_error.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "core/rsa.h"

// Keys and certificates made once by scripts/make-core-fixtures.sh.
namespace fixtures {

inline std::string path(const std::string& name) { return std::string(CORE_FIXTURES_DIR) + "/" + name; }

inline std::vector<std::uint8_t> readFile(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "name=hex" lines.
inline std::map<std::string, std::string> readHexLines(const std::string& name) {
    std::ifstream in(path(name));
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Lines without an equals sign are skipped, and a repeated name keeps its last value.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

inline std::vector<std::uint8_t> hexValue(std::string hex) {
    // A leading zero keeps the pairs aligned: "10001" becomes 01 00 01, where bytes() alone would
    // read 10 00 and drop the last digit.
    if (hex.size() % 2 != 0) hex = "0" + hex;
    return testhex::bytes(hex);
}

// Right-aligns value in the first width bytes of field.
inline void place(unsigned char* field, unsigned int width, const std::vector<std::uint8_t>& value) {
    // Must come before the copy, whose start would otherwise lie in front of the field. With width
    // 128 and a 3-byte value the copy starts at offset 125.
    if (value.size() > width) throw std::runtime_error("key value longer than its field");
    std::memset(field, 0, width);
    std::memcpy(field + width - value.size(), value.data(), value.size());
}

// Leading zero bytes do not count: 0C A1 gives 8 bits for the last byte and 4 for 0C, 12 in all.
// An empty or all-zero value gives 0.
inline unsigned int bitLength(const std::vector<std::uint8_t>& n) {
    std::size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    if (i == n.size()) return 0;
    unsigned int bits = static_cast<unsigned int>((n.size() - i - 1) * 8);
    for (unsigned int top = n[i]; top != 0; top >>= 1) ++bits;
    return bits;
}

inline R_RSA_PUBLIC_KEY publicKey(const std::string& hexN, const std::string& hexE) {
    R_RSA_PUBLIC_KEY key{};
    const auto n = hexValue(hexN);
    key.bits = bitLength(n);
    // Rounds up to whole bytes, so 12 bits take 2. The exponent is padded to the same width as the
    // modulus.
    const unsigned int k = (key.bits + 7) / 8;
    place(key.modulus, k, n);
    place(key.exponent, k, hexValue(hexE));
    return key;
}

inline R_RSA_PRIVATE_KEY privateKey(const std::map<std::string, std::string>& v) {
    R_RSA_PRIVATE_KEY key{};
    const auto n = hexValue(v.at("n"));
    key.bits = bitLength(n);
    const unsigned int k = (key.bits + 7) / 8;
    // Width of a prime: half the bits, rounded up, then whole bytes. A 12-bit modulus gives 6 bits
    // and 1 byte, a 1024-bit one 64 bytes.
    const unsigned int h = ((key.bits + 1) / 2 + 7) / 8;
    place(key.modulus, k, n);
    place(key.publicExponent, k, hexValue(v.at("e")));
    place(key.exponent, k, hexValue(v.at("d")));
    // The primes keep the order of the file. dP, dQ and qInv depend on that order, so none of them
    // can be swapped alone.
    place(key.prime[0], h, hexValue(v.at("p")));
    place(key.prime[1], h, hexValue(v.at("q")));
    place(key.primeExponent[0], h, hexValue(v.at("dP")));
    place(key.primeExponent[1], h, hexValue(v.at("dQ")));
    place(key.coefficient, h, hexValue(v.at("qInv")));
    return key;
}

inline R_RSA_PUBLIC_KEY publicKeyOf(const std::string& name) {
    const auto v = readHexLines(name + ".hex");
    return publicKey(v.at("n"), v.at("e"));
}

inline R_RSA_PRIVATE_KEY privateKeyOf(const std::string& name) {
    return privateKey(readHexLines(name + ".hex"));
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline Pkey opensslKey(const std::string& name) {
    // unique_ptr closes the file on every way out and does not call fclose on a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path(name + ".pem").c_str(), "r"), std::fclose);
    if (!file) throw std::runtime_error("missing fixture " + name);
    // Null when the PEM text cannot be read, so callers check the key before use.
    return Pkey(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

}  // namespace fixtures
