/*
 * Turns values into a big-endian byte format and back, compares stored arrays with caller-supplied
 * bytes, runs one shared random generator and converts numbers to text. Writers append to a
 * vector; readers start at a position the caller holds and move it on. The bytes carry no type
 * marks, so values must be read in the order and with the widths they were written. Seeding,
 * mixing and drawing each lock the mutex from RandomMutex, because they change the same static
 * generator state.
 */
#include "core/Util.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "core/CSHA1.h"
#include "core/Pkcs11Exception.h"
#include "core/secure_wipe.h"

namespace core {

namespace {

constexpr u8 MaxPrefixedLength = 0xFFFF;
constexpr char UpperHex[] = "0123456789ABCDEF";

// Reads count bytes big-endian at *position; the position moves only when all were there.
u8 readBigEndian(const std::vector<u1>& v, u8* position, unsigned int count) {
    u8 value = 0;
    // at() throws on the first missing byte, before the position is advanced below; the readers'
    // promise to leave the position alone on failure rests on this order.
    for (unsigned int i = 0; i < count; ++i) value = (value << 8) | v.at(*position + i);
    *position += count;
    return value;
}

void appendBigEndian(std::vector<u1>* v, u8 value, unsigned int count) {
    // The highest byte goes first: 0x1234 with count 2 appends 12 34.
    for (unsigned int i = count; i-- > 0;) v->push_back(static_cast<u1>(value >> (8 * i)));
}

// Both absent: equal. One absent: different. Otherwise equal length and bytes.
bool compareBytes(const void* stored, bool storedPresent, u8 storedLength, const void* value,
                  const u8& length) {
    if (!storedPresent || value == nullptr) return !storedPresent && value == nullptr;
    return length == storedLength && (length == 0 || std::memcmp(stored, value, length) == 0);
}

}  // namespace

R_RANDOM_STRUCT Util::_randomStruct{};

void Util::PushLengthInVector(std::vector<u1>* v, u8 length) {
    if (length > MaxPrefixedLength) throw std::length_error("serialised value longer than 65535 bytes");
    // Three forms: 5 becomes 05, 200 becomes 81 C8 and 300 becomes 82 01 2C. ReadLengthFromVector
    // tells them apart by the first byte.
    if (length < 0x80) {
        v->push_back(static_cast<u1>(length));
    } else if (length <= 0xFF) {
        v->push_back(0x81);
        v->push_back(static_cast<u1>(length));
    } else {
        v->push_back(0x82);
        appendBigEndian(v, length, 2);
    }
}

void Util::UInt32Vector(std::vector<u1>* v, u8 value) { appendBigEndian(v, value & 0xFFFFFFFFu, 4); }

void Util::UInt64ToVector(std::vector<u1>* v, u8 value) { appendBigEndian(v, value, 8); }

void Util::BBoolToVector(std::vector<u1>* v, u1 value) { v->push_back(value); }

void Util::ByteArrayToVector(std::vector<u1>* v, const u1Array* array) {
    // Null and empty share one encoding, so ByteArrayFromVector returns null for both.
    if (array == nullptr || array->GetLength() == 0) {
        v->push_back(0);
        return;
    }
    PushLengthInVector(v, array->GetLength());
    v->insert(v->end(), array->GetBuffer(), array->GetBuffer() + array->GetLength());
}

void Util::UInt32ArrayToVector(std::vector<u1>* v, const u4Array* array) {
    if (array == nullptr || array->GetLength() == 0) {
        v->push_back(0);
        return;
    }
    // The prefix counts bytes, not elements: three values give 0C and then 12 bytes. Widening
    // before the multiplication lets the limit check see the full product.
    PushLengthInVector(v, 4 * static_cast<u8>(array->GetLength()));
    for (u4 i = 0; i < array->GetLength(); ++i) appendBigEndian(v, array->ReadU4At(i), 4);
}

u8 Util::ReadLengthFromVector(std::vector<u1> v, u8* position) {
    const u1 first = v.at(*position);
    if (first < 0x80) {
        *position += 1;
        return first;
    }
    if (first == 0x81 || first == 0x82) {
        // Works on a copy of the position, so a missing length byte throws with the caller's
        // position untouched. 82 01 2C returns 300 and moves on by three.
        u8 next = *position + 1;
        const u8 length = readBigEndian(v, &next, first == 0x81 ? 1 : 2);
        *position = next;
        return length;
    }
    return 0;
}

std::unique_ptr<u1Array> Util::ByteArrayFromVector(std::vector<u1> v, u8* position) {
    u8 next = *position;
    const u8 length = ReadLengthFromVector(v, &next);
    if (length == 0) {
        *position = next;
        return nullptr;
    }
    if (next + length > v.size()) throw std::out_of_range("byte array runs past the serialised data");
    auto array = std::make_unique<u1Array>(length);
    std::memcpy(array->GetBuffer(), v.data() + next, length);
    *position = next + length;
    return array;
}

std::unique_ptr<u4Array> Util::UInt32ArrayFromVector(std::vector<u1> v, u8* position) {
    u8 next = *position;
    const u8 length = ReadLengthFromVector(v, &next);
    if (length == 0) {
        *position = next;
        return nullptr;
    }
    const u4 count = static_cast<u4>(length / 4);
    auto array = std::make_unique<u4Array>(static_cast<s4>(count));
    for (u4 i = 0; i < count; ++i) array->SetU4At(i, static_cast<u4>(readBigEndian(v, &next, 4)));
    *position = next;
    return array;
}

u8 Util::UInt32FromVector(std::vector<u1> v, u8* position) { return readBigEndian(v, position, 4); }

u8 Util::UInt64FromVector(std::vector<u1> v, u8* position) { return readBigEndian(v, position, 8); }

u1 Util::BBoolFromVector(std::vector<u1> v, u8* position) {
    return static_cast<u1>(readBigEndian(v, position, 1));
}

bool Util::ReadBoolFromVector(std::vector<u1> v, u8* position) { return readBigEndian(v, position, 1) != 0; }

bool Util::compareByteArrays(const u1* a, const u1* b, const u8& length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}

bool Util::compareU1Arrays(const u1Array* array, const void* value, const u8& length) {
    return array == nullptr ? compareBytes(nullptr, false, 0, value, length)
                            : compareBytes(array->GetBuffer(), true, array->GetLength(), value, length);
}

// Compares the values as they lie in memory, so the caller's bytes must have the host's layout,
// not the big-endian order of the serialised form. The length counts bytes: two values match only
// a length of 8.
bool Util::compareU4Arrays(const u4Array* array, const void* value, const u8& length) {
    return array == nullptr ? compareBytes(nullptr, false, 0, value, length)
                            : compareBytes(array->GetBuffer(), true, 4 * static_cast<u8>(array->GetLength()),
                                           value, length);
}

std::mutex& Util::RandomMutex() {
    static std::mutex mutex;
    return mutex;
}

R_RANDOM_STRUCT* Util::RandomStruct() { return &_randomStruct; }

void Util::SeedRandom(const u1Array& seed) {
    const std::lock_guard<std::mutex> lock(RandomMutex());
    // The reset and the update share one lock, so no other holder of the mutex can draw from the
    // freshly reset, unseeded state.
    InitRandomStruct(&_randomStruct);
    R_RandomUpdate(&_randomStruct, seed.GetBuffer(), static_cast<unsigned int>(seed.GetLength()));
}

void Util::MixRandom(const u1Array& seed) {
    const std::lock_guard<std::mutex> lock(RandomMutex());
    R_RandomUpdate(&_randomStruct, seed.GetBuffer(), static_cast<unsigned int>(seed.GetLength()));
}

u8 Util::MakeUniqueId() {
    u1 drawn[8];
    int status;
    {
        const std::lock_guard<std::mutex> lock(RandomMutex());
        status = R_GenerateBytes(drawn, sizeof(drawn), &_randomStruct);
    }
    if (status != 0) throw pkcs11::Pkcs11Exception(CKR_FUNCTION_FAILED);
    u8 id = 0;
    for (unsigned int i = sizeof(drawn); i-- > 0;) id = (id << 8) | drawn[i];
    secure_wipe(drawn, sizeof(drawn));
    return id;
}

u8 Util::MakeCheckValue(const u1* data, u4 length) {
    crypto::CSHA1 sha1;
    u1 digest[20];
    sha1.hashInit(data, 0, length);
    sha1.hashFinal(digest);
    u8 value = 0;
    for (unsigned int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
    return value;
}

u4 Util::MakeULong(const u1* buffer, u4 offset) {
    // The caller must provide offset + 4 readable bytes. A byte is widened to u4 before it is
    // shifted, so a first byte of 0x80 or more does not run into the sign bit of an int.
    const u1* p = buffer + offset;
    return (static_cast<u4>(p[0]) << 24) | (static_cast<u4>(p[1]) << 16) | (static_cast<u4>(p[2]) << 8) |
           p[3];
}

u4 Util::ConvAscii(const u1* input, u4 count, u1* output) {
    // The output needs 2 * count bytes and must not overlap the input, since two bytes are written
    // for each one read: 3A 0F becomes "3A0F".
    for (u4 i = 0; i < count; ++i) {
        output[2 * i] = static_cast<u1>(UpperHex[input[i] >> 4]);
        output[2 * i + 1] = static_cast<u1>(UpperHex[input[i] & 0x0F]);
    }
    return count;
}

void Util::toStringHex(const u1& byte, std::string& text) {
    text += UpperHex[byte >> 4];
    text += UpperHex[byte & 0x0F];
}

char* Util::ItoA(s4 value, char* buffer, s4 radix) {
    if (radix < 2 || radix > 16) {
        buffer[0] = '\0';
        return buffer;
    }
    // The cast makes negative values print as their 32-bit pattern: -1 in radix 16 gives ffffffff.
    // Radix 2 can need 32 digits and the terminator, so 33 bytes. Digits are produced lowest first
    // and reversed at the end.
    u4 rest = static_cast<u4>(value);
    const u4 base = static_cast<u4>(radix);
    std::size_t length = 0;
    do {
        const u4 digit = rest % base;
        buffer[length++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        rest /= base;
    } while (rest != 0);
    buffer[length] = '\0';
    for (std::size_t i = 0; i < length / 2; ++i) std::swap(buffer[i], buffer[length - 1 - i]);
    return buffer;
}

std::string Util::MakeIntString(u4 value, s4 width) {
    if (width < 1) return std::string();
    if (width > 11) throw std::out_of_range("MakeIntString width above 11");
    char text[16];
    // Any 32-bit value prints as exactly 11 characters, sign included, so the substr start is
    // never negative for widths up to 11. 1234 with width 3 gives "234"; -5 with width 11 gives
    // "-0000000005".
    std::snprintf(text, sizeof(text), "%011d", static_cast<s4>(value));
    const std::string printed(text);
    return printed.substr(printed.size() - static_cast<std::size_t>(width));
}

}  // namespace core
