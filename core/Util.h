#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Types.h"
#include "core/r_random.h"
#include "core/u1Array.h"
#include "core/u4Array.h"

namespace core {

// Static helpers shared by the token model and the object classes: the attribute
// serialisation format, template comparison, the module-wide random generator, check values
// and a few text and number conversions.
class Util {
public:
    Util() = delete;

    // Serialisation writers append to the vector. A value that the length prefix cannot
    // express (over 65535 bytes, over 16383 32-bit values) throws std::length_error and
    // appends nothing.
    static void PushLengthInVector(std::vector<u1>* v, u8 length);
    static void UInt32Vector(std::vector<u1>* v, u8 value);
    static void UInt64ToVector(std::vector<u1>* v, u8 value);
    static void BBoolToVector(std::vector<u1>* v, u1 value);
    // An absent or empty array is written as the single byte 00.
    static void ByteArrayToVector(std::vector<u1>* v, const u1Array* array);
    static void UInt32ArrayToVector(std::vector<u1>* v, const u4Array* array);

    // Serialisation readers advance *position past what they read. Reading past the end
    // throws std::out_of_range and leaves the position unchanged.
    static u8 ReadLengthFromVector(std::vector<u1> v, u8* position);
    // A zero length gives no array (null).
    static std::unique_ptr<u1Array> ByteArrayFromVector(std::vector<u1> v, u8* position);
    static std::unique_ptr<u4Array> UInt32ArrayFromVector(std::vector<u1> v, u8* position);
    static u8 UInt32FromVector(std::vector<u1> v, u8* position);
    static u8 UInt64FromVector(std::vector<u1> v, u8* position);
    static u1 BBoolFromVector(std::vector<u1> v, u8* position);
    static bool ReadBoolFromVector(std::vector<u1> v, u8* position);

    // Template matching: two absent values are equal whatever the length.
    static bool compareByteArrays(const u1* a, const u1* b, const u8& length);
    static bool compareU1Arrays(const u1Array* array, const void* value, const u8& length);
    static bool compareU4Arrays(const u4Array* array, const void* value, const u8& length);

    // The module-wide generator. Every use must hold RandomMutex(): SeedRandom, MixRandom and
    // MakeUniqueId take it themselves; whoever passes RandomStruct() on holds it meanwhile.
    static std::mutex& RandomMutex();
    static R_RANDOM_STRUCT* RandomStruct();
    // Resets the generator to a state that depends only on the seed.
    static void SeedRandom(const u1Array& seed);
    // Mixes the seed into the current state without resetting it.
    static void MixRandom(const u1Array& seed);
    // Eight drawn bytes, the first one least significant; throws Pkcs11Exception
    // CKR_FUNCTION_FAILED when the generator fails.
    static u8 MakeUniqueId();

    // First eight bytes of the SHA-1 digest of the data, big-endian.
    static u8 MakeCheckValue(const u1* data, u4 length);

    static u4 MakeULong(const u1* buffer, u4 offset);
    // Writes two uppercase hex digits per input byte, no terminator; returns count.
    static u4 ConvAscii(const u1* input, u4 count, u1* output);
    static void toStringHex(const u1& byte, std::string& text);
    // Digits of value (taken as unsigned 32 bits) in radix 2 to 16, NUL-terminated; another
    // radix writes an empty text.
    static char* ItoA(s4 value, char* buffer, s4 radix);
    // The last width characters of the value printed with "%011d"; width above 11 throws
    // std::out_of_range.
    static std::string MakeIntString(u4 value, s4 width);

private:
    static R_RANDOM_STRUCT _randomStruct;
};

}  // namespace core
