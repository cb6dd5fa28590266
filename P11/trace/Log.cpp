/*
 * Turns the arguments and results of PKCS#11 calls into readable trace lines on stderr. The
 * logging methods take a value or structure, have a converter build its text in a local string and
 * pass that to log(), which formats it and writes the line under one shared mutex. Tracing is on
 * while an output has been set through setLogOutput() and the calling thread's m_silenced is zero;
 * within this code the output object acts as the switch and is not written to. The stopwatch
 * behind start() and stop() is kept per thread, so both must run on the same thread. Converters
 * given a null structure leave the result string as it was, so callers hand them a fresh one.
 */
#include "P11/trace/Log.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "hvutil/System.h"

using hv::util::system::System;

// One start time per thread: a second start() before stop() overwrites the first, so timings
// cannot be nested.
thread_local timeval Log::m_clockStart{};
// Any non-zero value turns tracing off for this thread alone, whatever output is set; other
// threads keep logging.
thread_local int Log::m_silenced = 0;

namespace {

// Where the trace's lines go and the lock that keeps them whole.
struct OutputState {
    // log() holds this across both the text and its newline, so lines from different threads do
    // not mix.
    boost::mutex mutex;
    // Read and replaced only through boost's atomic shared_ptr functions, without taking the
    // mutex. A plain read or assignment elsewhere would race with them.
    boost::shared_ptr<hv::util::log::ILogOutput> output;
};

// Built in the module's own static storage and never destroyed: the module's statics go at unload in
// an order nothing fixes, and the slots and sessions the globals drop then still ask whether logging
// is on. The globals release the output as they go; the storage goes with the module, so loading and
// unloading the module again and again leaves nothing behind.
OutputState& outputState() {
    // A plain unsigned char array has an alignment of 1, so alignas is needed before an
    // OutputState may be built in it.
    alignas(OutputState) static unsigned char storage[sizeof(OutputState)];
    // A function-local static is initialised once even when several threads arrive together, so
    // the placement new runs a single time.
    static OutputState* const state = new (storage) OutputState();
    return *state;
}

// The value an attribute holds when it is at least as long as a CK_ULONG; read byte by byte, since
// the caller's buffer need not be aligned.
CK_ULONG numberIn(const CK_ATTRIBUTE& attribute) {
    // Expects pValue to be non-null and to hold at least sizeof(CK_ULONG) bytes;
    // attributeValueToString() tests the length before it calls this. Bytes beyond that size are
    // ignored.
    CK_ULONG number = 0;
    std::memcpy(&number, attribute.pValue, sizeof number);
    return number;
}

// Appends `name` when `flag` is set in `flags`, separated from what is there by " | ".
void appendFlag(CK_FLAGS flags, CK_FLAGS flag, const char* name, std::string& out) {
    if ((flags & flag) != 0) {
        if (!out.empty()) {
            out += " | ";
        }
        out += name;
    }
}

}  // namespace

// Tests the thread's own counter first, which spares a silenced thread the atomic load. The answer
// is only a snapshot, since another thread may set or clear the output right after it.
bool Log::is_valid() {
    if (m_silenced != 0) {
        return false;
    }
    return getLogOutput() != nullptr;
}

// Hands back a shared owner, so the output stays alive for the caller even if setLogOutput()
// replaces it meanwhile.
boost::shared_ptr<hv::util::log::ILogOutput> Log::getLogOutput() {
    return boost::atomic_load(&outputState().output);
}

// An empty pointer turns tracing off for all threads. A line already past the check in log() is
// still written, because this does not wait for the mutex.
void Log::setLogOutput(const boost::shared_ptr<hv::util::log::ILogOutput>& output) {
    boost::atomic_store(&outputState().output, output);
}

// The mutex is not recursive: code that holds it must not call log() while tracing is on, or the
// thread blocks on itself.
boost::mutex& Log::getLogMutex() { return outputState().mutex; }

// The arguments must match the printf-style format, as nothing converts them. The check and the
// try block are written out here because va_start has to run in the variadic function itself and
// cannot move into a lambda.
void Log::log(const char* format, ...) {
    if (!is_valid()) {
        return;
    }
    try {
        const boost::lock_guard<boost::mutex> lock(getLogMutex());
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fputc('\n', stderr);
    } catch (...) {
        // A line that cannot be written is dropped.
    }
}

// The formats print with %x, which takes an unsigned int, while CK_ULONG may be 64 bits wide;
// passing it unconverted would mismatch the format. Only the low bits survive: 0x100000002 shows
// as 0x2.
unsigned Log::low32(CK_ULONG number) { return static_cast<unsigned>(number); }

// Shortens a pointer in the same way, so on a 64-bit platform the printed address is a hint for
// matching lines, and two different pointers can show the same number.
unsigned Log::low32(const void* address) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address));
}

// Names are passed as arguments to %s and not as the format, so a '%' inside one is printed as it
// stands.
void Log::begin(const char* name) { log("Enter: %s", name); }

void Log::in(const char* name) { log("In: %s", name); }

void Log::out(const char* name) { log("Out: %s", name); }

// The extra newline, on top of the one log() adds, leaves a blank line after each finished call.
void Log::end(const char* name) { log("Exit: %s\n", name); }

void Log::error(const char* where, const char* what) { log("Error: %s  %s", where, what); }

void Log::start() { m_clockStart = System::getTimeOfDay(); }

// Measures from the last start() on this thread and then zeroes the clock, so each stop() needs
// its own start(); without one the time is counted from zero.
void Log::stop(const char* name) {
    whileOn([&] {
        const timeval now = System::getTimeOfDay();
        long seconds = now.tv_sec - m_clockStart.tv_sec;
        long microseconds = now.tv_usec - m_clockStart.tv_usec;
        // Borrows a second when the microseconds went backwards. From 10 s 900000 us to 12 s
        // 100000 us the differences are 2 and -800000, which become 1 and 200000, so 1.2 s.
        if (microseconds < 0) {
            --seconds;
            microseconds += 1000000;
        }
        const double elapsed = static_cast<double>(seconds) + static_cast<double>(microseconds) / 1000000.0;
        m_clockStart = timeval{};
        // Times of half a second or more get a trailing blank line and lose the full stop, which
        // makes the slow calls stand out.
        if (elapsed < 0.5) {
            log("%s [Elapsed time %fs.]", name, elapsed);
        } else {
            log("%s [Elapsed time %fs]\n", name, elapsed);
        }
    });
}

void Log::logCK_RV(const char* name, CK_RV rv) {
    whileOn([&] {
        if (rv == CKR_OK) {
            log("%s CKR_OK", name);
            return;
        }
        std::string rvName;
        CK_RVToString(rv, rvName);
        // In %#02x the 0x prefix counts towards the width of 2, so non-zero values are not padded:
        // 5 prints as 0x5. Zero gets no prefix and prints as 00, which is also how null pointers
        // appear in these lines.
        log("%s [%#02x] [%s]", name, low32(rv), rvName.c_str());
    });
}

// Calls log() directly, as there is no text to build first and log() makes the on/off check
// itself. The structure's fields are therefore read even while tracing is off.
void Log::logCK_C_INITIALIZE_ARGS_PTR(const char* label, CK_C_INITIALIZE_ARGS_PTR args) {
    if (args == nullptr) {
        log("%s CK_C_INITIALIZE_ARGS CreateMutex [nullptr], DestroyMutex [nullptr], LockMutex [nullptr], "
            "UnlockMutex [nullptr], flags [nullptr], pReserved [nullptr]",
            label);
        return;
    }
    log("%s CK_C_INITIALIZE_ARGS CreateMutex [%#02x], DestroyMutex [%#02x], LockMutex [%#02x], "
        "UnlockMutex [%#02x], flags [%#02x], pReserved [%#02x]",
        label, low32(reinterpret_cast<const void*>(args->CreateMutex)),
        low32(reinterpret_cast<const void*>(args->DestroyMutex)),
        low32(reinterpret_cast<const void*>(args->LockMutex)),
        low32(reinterpret_cast<const void*>(args->UnlockMutex)), low32(args->flags), low32(args->pReserved));
}

void Log::logCK_INFO(const char* label, CK_INFO_PTR info) {
    whileOn([&] {
        if (info == nullptr) {
            log("%s CK_INFO [nullptr]", label);
            return;
        }
        std::string text;
        CK_INFOToString(info, text);
        log("%s CK_INFO [%s]", label, text.c_str());
    });
}

// pulCount supplies the reported number and capacity the room in the caller's list; a null
// pulCount counts as zero slots.
void Log::logCK_SLOT_ID_PTR(const char* label, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount,
                            CK_ULONG capacity) {
    whileOn([&] {
        const CK_ULONG slots = pulCount != nullptr ? *pulCount : 0;
        if (pSlotList == nullptr) {
            log("%s CK_SLOT_ID_PTR pulCount [%#02x] [%ld], pSlotList [nullptr]", label, low32(pulCount),
                static_cast<long>(slots));
            return;
        }
        std::string identifiers;
        // Stops at the smaller of the two numbers, because the reported count may exceed what the
        // buffer holds. With a count of 5 and a capacity of 3 the line shows 5 but lists three
        // identifiers.
        for (CK_ULONG index = 0; index < std::min(slots, capacity); ++index) {
            if (index != 0) {
                identifiers += ", ";
            }
            identifiers += std::to_string(pSlotList[index]);
        }
        log("%s CK_SLOT_ID_PTR pulCount [%#02x] [%ld], pSlotList [%#02x] [%s]", label, low32(pulCount),
            static_cast<long>(slots), low32(pSlotList), identifiers.c_str());
    });
}

void Log::logCK_SLOT_INFO_PTR(const char* label, CK_SLOT_INFO_PTR info) {
    whileOn([&] {
        if (info == nullptr) {
            log("%s CK_SLOT_INFO_PTR [nullptr]", label);
            return;
        }
        // The text fields of this structure have a fixed size and no terminating zero, so they go
        // through the length-based toString() and appear as hex digits: "AB" shows as 4142.
        std::string description, manufacturer, flags, hardware, firmware;
        toString(info->slotDescription, sizeof info->slotDescription, description);
        toString(info->manufacturerID, sizeof info->manufacturerID, manufacturer);
        slotFlagsToString(info->flags, flags);
        CK_VERSIONToString(&info->hardwareVersion, hardware);
        CK_VERSIONToString(&info->firmwareVersion, firmware);
        log("%s CK_SLOT_INFO_PTR slotDescription [%s], manufacturerID [%s], flags [%s], hardwareVersion "
            "[%s], "
            "firmwareVersion [%s]",
            label, description.c_str(), manufacturer.c_str(), flags.c_str(), hardware.c_str(),
            firmware.c_str());
    });
}

void Log::logCK_TOKEN_INFO_PTR(const char* label, CK_TOKEN_INFO_PTR info) {
    whileOn([&] {
        if (info == nullptr) {
            log("%s CK_TOKEN_INFO_PTR [nullptr]", label);
            return;
        }
        // As for slots, the character fields are printed as hex. The long format below takes its
        // arguments by position, so a field added or moved there must be added or moved in the
        // argument list too.
        std::string tokenLabel, manufacturer, model, serialNumber, hardware, firmware, utcTime;
        toString(info->label, sizeof info->label, tokenLabel);
        toString(info->manufacturerID, sizeof info->manufacturerID, manufacturer);
        toString(info->model, sizeof info->model, model);
        toString(info->serialNumber, sizeof info->serialNumber, serialNumber);
        toString(info->utcTime, sizeof info->utcTime, utcTime);
        CK_VERSIONToString(&info->hardwareVersion, hardware);
        CK_VERSIONToString(&info->firmwareVersion, firmware);
        log("%s CK_TOKEN_INFO_PTR [%#02x], label [%s], manufacturerID [%s], model [%s], serialNumber [%s], "
            "flags [%#02x], ulMaxSessionCount [%#02x], ulSessionCount [%#02x],         ulMaxRwSessionCount "
            "[%#02x], ulRwSessionCount [%#02x], ulMaxPinLen [%#02x], ulMinPinLen [%#02x], "
            "ulTotalPublicMemory "
            "[%#02x],         ulFreePublicMemory <%#02x> - ulTotalPrivateMemory <%#02x> - "
            "ulFreePrivateMemory "
            "<%#02x> - hardwareVersion <%s> -         firmwareVersion [%s], utcTime [%s]",
            label, low32(info), tokenLabel.c_str(), manufacturer.c_str(), model.c_str(), serialNumber.c_str(),
            low32(info->flags), low32(info->ulMaxSessionCount), low32(info->ulSessionCount),
            low32(info->ulMaxRwSessionCount), low32(info->ulRwSessionCount), low32(info->ulMaxPinLen),
            low32(info->ulMinPinLen), low32(info->ulTotalPublicMemory), low32(info->ulFreePublicMemory),
            low32(info->ulTotalPrivateMemory), low32(info->ulFreePrivateMemory), hardware.c_str(),
            firmware.c_str(), utcTime.c_str());
    });
}

void Log::logCK_MECHANISM_TYPE(const char* label, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount,
                               CK_ULONG capacity) {
    whileOn([&] {
        const CK_ULONG mechanisms = pulCount != nullptr ? *pulCount : 0;
        std::string names;
        // The list is cut to the caller's capacity as for slots. A null list needs no branch of
        // its own: the converter leaves names empty, and the line shows a pointer of 00 and empty
        // brackets.
        if (pulCount != nullptr) {
            CK_MECHANISM_TYPEToString(pMechanismList, std::min(mechanisms, capacity), names);
        }
        log("%s CK_MECHANISM_TYPE_PTR pulCount [%#02x] [%ld], pMechanismList [%#02x] [%s]", label,
            low32(pulCount), static_cast<long>(mechanisms), low32(pMechanismList), names.c_str());
    });
}

void Log::logCK_MECHANISM_TYPE(const char* label, CK_MECHANISM_TYPE type) {
    whileOn([&] {
        std::string name;
        CK_MECHANISM_TYPEToString(type, name);
        log("%s CK_MECHANISM_TYPE [%s]", label, name.c_str());
    });
}

void Log::logCK_MECHANISM_INFO_PTR(const char* label, CK_MECHANISM_INFO_PTR info) {
    whileOn([&] {
        if (info == nullptr) {
            log("%s CK_MECHANISM_INFO [nullptr]", label);
            return;
        }
        std::string text;
        CK_MECHANISM_INFOToString(info, text);
        log("%s CK_MECHANISM_INFO %s", label, text.c_str());
    });
}

void Log::logSessionFlags(const char* label, CK_FLAGS flags) {
    whileOn([&] {
        std::string names;
        sessionFlagsToString(flags, names);
        log("%s CK_FLAGS [%s]", label, names.c_str());
    });
}

void Log::logCK_SESSION_INFO_PTR(const char* label, CK_SESSION_INFO_PTR info) {
    whileOn([&] {
        if (info == nullptr) {
            log("%s CK_SESSION_INFO [nullptr]", label);
            return;
        }
        std::string text;
        CK_SESSION_INFOToString(info, text);
        log("%s CK_SESSION_INFO [%#02x] [%s]", label, low32(info), text.c_str());
    });
}

void Log::logCK_USER_TYPE(const char* label, CK_USER_TYPE userType) {
    whileOn([&] {
        std::string name;
        CK_USER_TYPEToString(userType, name);
        log("%s CK_USER_TYPE [%s]", label, name.c_str());
    });
}

void Log::logCK_MECHANISM_PTR(const char* label, CK_MECHANISM_PTR mechanism) {
    whileOn([&] {
        // Stays empty for a null mechanism, so the line then ends in empty brackets.
        std::string text;
        CK_MECHANISMToString(mechanism, text);
        log("%s CK_MECHANISM_PTR [%s]", label, text.c_str());
    });
}

void Log::logCK_ATTRIBUTE_PTR(const char* label, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    whileOn([&] {
        // Written before the null check, so the pointer and count are on record even when there is
        // no template to walk.
        log("%s - pTemplate[%#02x], ulCount[%ld]", label, low32(pTemplate), static_cast<long>(ulCount));
        if (pTemplate == nullptr) {
            return;
        }
        for (CK_ULONG index = 0; index < ulCount; ++index) {
            // Declared inside the loop so that each attribute starts empty; a converter that stops
            // early would otherwise leave the previous attribute's text to be printed again. Each
            // attribute is its own log() call, so other threads' lines can fall between them.
            std::string text;
            CK_ATTRIBUTEToString(&pTemplate[index], text);
            log("%s Attribute [#%d] [%s]", label, static_cast<int>(index), text.c_str());
        }
    });
}

// The buffer needs no terminator, since length bounds the read. A non-null buffer of length 0 is
// reported with size 0 and the word nullptr, which toString() gives for empty input.
void Log::logCK_UTF8CHAR_PTR(const char* label, CK_UTF8CHAR_PTR buffer, CK_ULONG length) {
    whileOn([&] {
        if (buffer == nullptr) {
            log("%s == nullptr", label);
            return;
        }
        std::string bytes;
        toString(buffer, length, bytes);
        log("%s size:[%ld] buffer:[%s]", label, static_cast<long>(length), bytes.c_str());
    });
}

// Writes two uppercase hex digits per byte, high half first: 0x3A becomes "3A". Null or empty
// input gives the word nullptr instead of an empty string.
void Log::toString(const unsigned char* bytes, CK_ULONG length, std::string& out) {
    whileOn([&] {
        if (bytes == nullptr || length == 0) {
            out = "nullptr";
            return;
        }
        static const char digits[] = "0123456789ABCDEF";
        // Built apart from out and moved in at the end, so out never holds half a conversion.
        std::string text;
        text.reserve(2 * length);
        for (CK_ULONG index = 0; index < length; ++index) {
            text += digits[bytes[index] >> 4];
            text += digits[bytes[index] & 0x0F];
        }
        out = std::move(text);
    });
}

void Log::toString(CK_ULONG number, std::string& out) { classtoString(number, out); }

// Formats in two passes: the first only measures, the second writes into a buffer of the right
// size. No argument may point into out, because out is cleared before the second pass reads them.
// While tracing is off, out is left alone.
void Log::toString(std::string& out, const char* format, ...) {
    if (!is_valid()) {
        return;
    }
    try {
        va_list arguments;
        va_start(arguments, format);
        // A va_list is used up by the call that reads it, so the measuring pass works on a copy
        // and the real pass still finds its arguments.
        va_list measuring;
        va_copy(measuring, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
        out.clear();
        // Zero means empty text and a negative result a formatting error; both leave out empty.
        if (length > 0) {
            // One byte more than the length, for the terminator vsnprintf writes; the assign below
            // leaves that byte out of the string.
            std::vector<char> text(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, arguments);
            out.assign(text.data(), static_cast<std::size_t>(length));
        }
        va_end(arguments);
    } catch (...) {
        // The output keeps what it had.
    }
}

// The caller must keep entries within the list's real size, since nothing here can check it. A
// null list leaves out as it was, while zero entries set it to an empty string.
void Log::CK_MECHANISM_TYPEToString(CK_MECHANISM_TYPE_PTR list, CK_ULONG entries, std::string& out) {
    whileOn([&] {
        if (list == nullptr) {
            return;
        }
        std::string names;
        for (CK_ULONG index = 0; index < entries; ++index) {
            std::string name;
            CK_MECHANISM_TYPEToString(list[index], name);
            if (index != 0) {
                names += ", ";
            }
            names += name;
        }
        out = std::move(names);
    });
}

// Adds to whatever out already holds, unlike the slot and session versions, which clear it first;
// CK_MECHANISM_INFOToString() passes a fresh string. Names follow the order of the tests, not of
// the bits, so sign and verify together give "CKF_VERIFY | CKF_SIGN". Bits not listed here are
// left out without a sign.
void Log::mechanismFlagsToString(CK_FLAGS flags, std::string& out) {
    whileOn([&] {
        appendFlag(flags, CKF_EXTENSION, "CKF_EXTENSION", out);
        appendFlag(flags, CKF_DERIVE, "CKF_DERIVE", out);
        appendFlag(flags, CKF_UNWRAP, "CKF_UNWRAP", out);
        appendFlag(flags, CKF_WRAP, "CKF_WRAP", out);
        appendFlag(flags, CKF_GENERATE_KEY_PAIR, "CKF_GENERATE_KEY_PAIR", out);
        appendFlag(flags, CKF_GENERATE, "CKF_GENERATE", out);
        appendFlag(flags, CKF_VERIFY_RECOVER, "CKF_VERIFY_RECOVER", out);
        appendFlag(flags, CKF_VERIFY, "CKF_VERIFY", out);
        appendFlag(flags, CKF_SIGN_RECOVER, "CKF_SIGN_RECOVER", out);
        appendFlag(flags, CKF_HW, "CKF_HW", out);
        appendFlag(flags, CKF_ENCRYPT, "CKF_ENCRYPT", out);
        appendFlag(flags, CKF_DECRYPT, "CKF_DECRYPT", out);
        appendFlag(flags, CKF_DIGEST, "CKF_DIGEST", out);
        appendFlag(flags, CKF_SIGN, "CKF_SIGN", out);
    });
}

void Log::slotFlagsToString(CK_FLAGS flags, std::string& out) {
    whileOn([&] {
        // appendFlag() puts a separator before a name whenever out is not empty, so old text would
        // otherwise run into the new list. Flags of 5 then give "CKF_TOKEN_PRESENT | CKF_HW_SLOT",
        // and 0 gives an empty string.
        out.clear();
        appendFlag(flags, CKF_TOKEN_PRESENT, "CKF_TOKEN_PRESENT", out);
        appendFlag(flags, CKF_REMOVABLE_DEVICE, "CKF_REMOVABLE_DEVICE", out);
        appendFlag(flags, CKF_HW_SLOT, "CKF_HW_SLOT", out);
    });
}

void Log::sessionFlagsToString(CK_FLAGS flags, std::string& out) {
    whileOn([&] {
        out.clear();
        appendFlag(flags, CKF_SERIAL_SESSION, "CKF_SERIAL_SESSION", out);
        appendFlag(flags, CKF_RW_SESSION, "CKF_RW_SESSION", out);
    });
}

// Both halves are printed in hex, not decimal: version 2.40 shows as 0x2.0x28. A null version
// leaves out unchanged.
void Log::CK_VERSIONToString(const CK_VERSION* version, std::string& out) {
    if (version != nullptr) {
        toString(out, "%#02x.%#02x", version->major, version->minor);
    }
}

void Log::CK_INFOToString(const CK_INFO* info, std::string& out) {
    whileOn([&] {
        if (info == nullptr) {
            return;
        }
        std::string cryptoki, manufacturer, description, library;
        CK_VERSIONToString(&info->cryptokiVersion, cryptoki);
        toString(info->manufacturerID, sizeof info->manufacturerID, manufacturer);
        toString(info->libraryDescription, sizeof info->libraryDescription, description);
        CK_VERSIONToString(&info->libraryVersion, library);
        // The flags are printed in decimal here, while the other structures show theirs in hex or
        // by name.
        out = "cryptokiVersion [" + cryptoki + "], manufacturerID [" + manufacturer + "], flags [" +
              std::to_string(info->flags) + "], libraryDescription [" + description + "], libraryVersion [" +
              library + "]";
    });
}

void Log::CK_MECHANISM_INFOToString(const CK_MECHANISM_INFO* info, std::string& out) {
    whileOn([&] {
        if (info == nullptr) {
            return;
        }
        // Has to start empty, because mechanismFlagsToString() appends to it.
        std::string flags;
        mechanismFlagsToString(info->flags, flags);
        toString(out, "ulMinKeySize [%#02x], ulMaxKeySize [%#02x], flags [%s]", low32(info->ulMinKeySize),
                 low32(info->ulMaxKeySize), flags.c_str());
    });
}

void Log::CK_SESSION_INFOToString(const CK_SESSION_INFO* info, std::string& out) {
    whileOn([&] {
        if (info == nullptr) {
            return;
        }
        std::string state, flags;
        CK_STATEToString(info->state, state);
        sessionFlagsToString(info->flags, flags);
        // State and flags appear both as numbers and as names, so a flag bit that
        // sessionFlagsToString() does not know can still be read from the number.
        toString(out, "slotID [%#02x], state [%#02x] [%s], flags [%#02x] [%s], ulDeviceError [%#02x]",
                 low32(info->slotID), low32(info->state), state.c_str(), low32(info->flags), flags.c_str(),
                 low32(info->ulDeviceError));
    });
}

// The parameter is dumped as ulParameterLen raw bytes. If it is a structure that holds pointers,
// the addresses are printed and what they point to is not followed. A mechanism without a
// parameter shows the word nullptr.
void Log::CK_MECHANISMToString(const CK_MECHANISM* mechanism, std::string& out) {
    whileOn([&] {
        if (mechanism == nullptr) {
            return;
        }
        std::string name, parameter;
        CK_MECHANISM_TYPEToString(mechanism->mechanism, name);
        toString(static_cast<const unsigned char*>(mechanism->pParameter), mechanism->ulParameterLen,
                 parameter);
        toString(out, "Type [%s], Parameter [%s], ParameterLen [%#02x]", name.c_str(), parameter.c_str(),
                 low32(mechanism->ulParameterLen));
    });
}

void Log::CK_ATTRIBUTEToString(const CK_ATTRIBUTE* attribute, std::string& out) {
    whileOn([&] {
        if (attribute == nullptr) {
            return;
        }
        std::string name;
        AttributeKind kind = AttributeKind::Unknown;
        CK_ATTRIBUTE_TYPEToString(attribute->type, name, kind);
        // PKCS#11 uses this all-ones length to say that the value could not be supplied. It must
        // be caught before the value is looked at, as it would otherwise pass for a huge byte
        // count.
        if (attribute->ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            toString(out, "Type [%s], Length [-1], Value [UNKNOWN]", name.c_str());
            return;
        }
        // Kept when pValue is null, as in a call that only asks for the length; the length is
        // still printed beside it.
        std::string shown = "null";
        if (attribute->pValue != nullptr) {
            attributeValueToString(*attribute, kind, shown);
        }
        toString(out, "Type [%s], Length [%#02x], Value [%s]", name.c_str(), low32(attribute->ulValueLen),
                 shown.c_str());
    });
}

// The date parts are stored as digit characters and pass through the hex converter, so a month of
// "07" is shown as 3037.
void Log::CK_DATEToString(const CK_DATE* date, std::string& out) {
    whileOn([&] {
        if (date == nullptr) {
            return;
        }
        std::string year, month, day;
        toString(date->year, sizeof date->year, year);
        toString(date->month, sizeof date->month, month);
        toString(date->day, sizeof date->day, day);
        out = "Year [" + year + "], Month [" + month + "], Day [" + day + "]";
    });
}

std::string Log::currentDateTime() {
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this local structure, so threads do not share the static buffer that plain
    // localtime uses. The %X part of the format below follows the current locale.
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[80] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d.%X", &local);
    return text;
}

// A value is read as a number, date, class or type only when it is long enough to hold one, and as
// a boolean only when it holds a byte; anything shorter shows as the bytes it has.
void Log::attributeValueToString(const CK_ATTRIBUTE& attribute, AttributeKind kind, std::string& out) {
    // CK_ATTRIBUTEToString() calls this only with a non-null pValue, which the reads below rely
    // on.
    const auto* const bytes = static_cast<const unsigned char*>(attribute.pValue);
    const bool holdsNumber = attribute.ulValueLen >= sizeof(CK_ULONG);
    // A case that finds the value too short breaks out to the hex dump after the switch. Where
    // CK_ULONG has 8 bytes, a number attribute holding only 01 00 00 00 is shown as 01000000 and
    // not as 1.
    switch (kind) {
        // With no known kind the bytes are not interpreted or dumped; the type and length in the
        // caller's line are what remains to identify the attribute.
        case AttributeKind::Unknown:
            out = "UNPREDICTABLE VALUE";
            return;
        case AttributeKind::Boolean:
            if (attribute.ulValueLen >= 1) {
                // Prints the byte's own value, so a caller that passed 255 for true is shown as
                // 255 and not as 1.
                out = std::to_string(bytes[0]);
                return;
            }
            break;
        case AttributeKind::ObjectClass:
            if (holdsNumber) {
                CK_OBJECT_CLASSToString(numberIn(attribute), out);
                return;
            }
            break;
        case AttributeKind::CertificateType:
            if (holdsNumber) {
                CK_CERTIFICATE_TYPEToString(numberIn(attribute), out);
                return;
            }
            break;
        case AttributeKind::KeyType:
            if (holdsNumber) {
                CK_KEY_TYPEToString(numberIn(attribute), out);
                return;
            }
            break;
        case AttributeKind::Number:
            if (holdsNumber) {
                toString(numberIn(attribute), out);
                return;
            }
            break;
        case AttributeKind::Date:
            if (attribute.ulValueLen >= sizeof(CK_DATE)) {
                // Copied into a local CK_DATE instead of casting the caller's buffer; extra bytes
                // after the date are ignored.
                CK_DATE date{};
                std::memcpy(&date, attribute.pValue, sizeof date);
                CK_DATEToString(&date, out);
                return;
            }
            break;
        case AttributeKind::Bytes:
            break;
    }
    // Reached by plain byte attributes and by the values that were too short. A length of zero
    // ends here as well and comes out as nullptr.
    toString(bytes, attribute.ulValueLen, out);
}
