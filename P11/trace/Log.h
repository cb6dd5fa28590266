#pragma once

#include <p11-kit/pkcs11.h>
#include <sys/time.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <sstream>
#include <string>

#include "hvutil/ILogOutput.h"

// The module's PKCS#11 call trace: one line per event on standard error, written only while module
// logging is on, and the renderers and name tables that turn PKCS#11 values into text. While
// logging is off every operation except start() and currentDateTime() does nothing and leaves the
// output it was given unchanged.
class Log {
public:
    // What an attribute's value holds, which decides how it is rendered.
    enum class AttributeKind { ObjectClass, CertificateType, KeyType, Date, Number, Boolean, Bytes, Unknown };

    Log() = delete;

    // Module logging is on, and not silenced on this thread.
    static bool is_valid();
    // Set means module logging is on. Read and replaced atomically: lock-free exports trace while
    // C_Initialize replaces it.
    static boost::shared_ptr<hv::util::log::ILogOutput> getLogOutput();
    static void setLogOutput(const boost::shared_ptr<hv::util::log::ILogOutput>& output);
    // Serialises the lines of the call trace.
    static boost::mutex& getLogMutex();
    // Writes one line under the module's log lock. The format must be a literal: outside text goes in
    // as a "%s" argument, a "%#02x" takes low32() of its value, a "%ld" a long.
    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The low 32 bits of a value or an address, as a "%#02x" conversion takes them.
    static unsigned low32(CK_ULONG number);
    static unsigned low32(const void* address);
    // The first element of an application's array, as the trace shows it: read only while logging
    // is on and only when the array has one (not null, `elements` above 0); T{} otherwise. An array
    // of no elements may end where the application's memory ends.
    template <typename T>
    static T firstOf(const T* array, CK_ULONG elements);
    // The value an application's pointer points to, on the same terms.
    template <typename T>
    static T valueAt(const T* pointer);

    // Call-frame lines; name is the exported function's, or a class and method name.
    static void begin(const char* name);
    static void in(const char* name);
    static void out(const char* name);
    // Followed by an empty line.
    static void end(const char* name);
    static void error(const char* where, const char* what);
    // Stores the time of day as the start of this thread's measurement.
    static void start();
    // The time since start(), followed by an empty line from half a second on.
    static void stop(const char* name);
    static void logCK_RV(const char* name, CK_RV rv);

    // Parameter dumps; label starts the line. The list dumps print at most `capacity` entries, the
    // size of the caller's array, whatever the count says.
    static void logCK_C_INITIALIZE_ARGS_PTR(const char* label, CK_C_INITIALIZE_ARGS_PTR args);
    static void logCK_INFO(const char* label, CK_INFO_PTR info);
    static void logCK_SLOT_ID_PTR(const char* label, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount,
                                  CK_ULONG capacity);
    static void logCK_SLOT_INFO_PTR(const char* label, CK_SLOT_INFO_PTR info);
    static void logCK_TOKEN_INFO_PTR(const char* label, CK_TOKEN_INFO_PTR info);
    static void logCK_MECHANISM_TYPE(const char* label, CK_MECHANISM_TYPE_PTR pMechanismList,
                                     CK_ULONG_PTR pulCount, CK_ULONG capacity);
    static void logCK_MECHANISM_TYPE(const char* label, CK_MECHANISM_TYPE type);
    static void logCK_MECHANISM_INFO_PTR(const char* label, CK_MECHANISM_INFO_PTR info);
    static void logSessionFlags(const char* label, CK_FLAGS flags);
    static void logCK_SESSION_INFO_PTR(const char* label, CK_SESSION_INFO_PTR info);
    static void logCK_USER_TYPE(const char* label, CK_USER_TYPE userType);
    static void logCK_MECHANISM_PTR(const char* label, CK_MECHANISM_PTR mechanism);
    // One line for the template, then one per attribute.
    static void logCK_ATTRIBUTE_PTR(const char* label, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    static void logCK_UTF8CHAR_PTR(const char* label, CK_UTF8CHAR_PTR buffer, CK_ULONG length);

    // Renderers: each writes its text into `out`.
    // Two uppercase hexadecimal digits per byte; "nullptr" for no bytes.
    static void toString(const unsigned char* bytes, CK_ULONG length, std::string& out);
    static void toString(CK_ULONG number, std::string& out);
    template <typename T>
    static void classtoString(const T& number, std::string& out);
    // Empties out, then formats into it.
    static void toString(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Name tables; a value a table does not hold gets the table's fallback form.
    static void CK_RVToString(CK_RV rv, std::string& out);
    static void CK_MECHANISM_TYPEToString(CK_MECHANISM_TYPE type, std::string& out);
    // The names of the first `entries` entries joined by ", "; a null list leaves out unchanged.
    static void CK_MECHANISM_TYPEToString(CK_MECHANISM_TYPE_PTR list, CK_ULONG entries, std::string& out);
    static void CK_ATTRIBUTE_TYPEToString(CK_ATTRIBUTE_TYPE type, std::string& out, AttributeKind& kind);
    static void CK_KEY_TYPEToString(CK_KEY_TYPE type, std::string& out);
    static void CK_CERTIFICATE_TYPEToString(CK_CERTIFICATE_TYPE type, std::string& out);
    static void CK_OBJECT_CLASSToString(CK_OBJECT_CLASS objectClass, std::string& out);
    static void CK_USER_TYPEToString(CK_USER_TYPE userType, std::string& out);
    static void CK_STATEToString(CK_STATE state, std::string& out);

    // Flag words: the names of the known bits joined by " | ". mechanismFlagsToString appends to out,
    // the other two replace it.
    static void mechanismFlagsToString(CK_FLAGS flags, std::string& out);
    static void slotFlagsToString(CK_FLAGS flags, std::string& out);
    static void sessionFlagsToString(CK_FLAGS flags, std::string& out);

    // Structures; a null pointer leaves out unchanged.
    static void CK_VERSIONToString(const CK_VERSION* version, std::string& out);
    static void CK_INFOToString(const CK_INFO* info, std::string& out);
    static void CK_MECHANISM_INFOToString(const CK_MECHANISM_INFO* info, std::string& out);
    static void CK_SESSION_INFOToString(const CK_SESSION_INFO* info, std::string& out);
    static void CK_MECHANISMToString(const CK_MECHANISM* mechanism, std::string& out);
    static void CK_ATTRIBUTEToString(const CK_ATTRIBUTE* attribute, std::string& out);
    static void CK_DATEToString(const CK_DATE* date, std::string& out);

    // The local date and time as "%Y-%m-%d.%X".
    static std::string currentDateTime();

private:
    // Runs body only while logging is on, and drops whatever it throws: the trace never disturbs
    // the call it describes.
    template <typename Body>
    static void whileOn(Body&& body) noexcept;
    static void attributeValueToString(const CK_ATTRIBUTE& attribute, AttributeKind kind, std::string& out);

    // Per thread: exported functions without the API lock measure at the same time.
    static thread_local timeval m_clockStart;
    // Per thread, so that silencing one call never drops another thread's lines.
    static thread_local int m_silenced;

    friend class LogSilence;
};

// The call trace off on this thread for the object's lifetime; other threads keep writing.
class LogSilence {
public:
    LogSilence() { ++Log::m_silenced; }
    ~LogSilence() { --Log::m_silenced; }
    LogSilence(const LogSilence&) = delete;
    LogSilence& operator=(const LogSilence&) = delete;
};

template <typename Body>
void Log::whileOn(Body&& body) noexcept {
    if (!is_valid()) {
        return;
    }
    try {
        body();
    } catch (...) {
        // Dropped: see whileOn.
    }
}

template <typename T>
T Log::firstOf(const T* array, CK_ULONG elements) {
    return array != nullptr && elements > 0 && is_valid() ? array[0] : T{};
}

template <typename T>
T Log::valueAt(const T* pointer) {
    return firstOf(pointer, 1);
}

template <typename T>
void Log::classtoString(const T& number, std::string& out) {
    whileOn([&] {
        std::ostringstream text;
        text << number;
        out = text.str();
    });
}
