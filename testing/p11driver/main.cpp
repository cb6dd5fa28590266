// A PKCS#11 host for tests. Loads the module named first on the command line, takes its function
// list, and runs the steps that follow, printing one line per step on standard output:
// "<step> 0x<result>", for some steps followed by what the call handed back.
//
// Steps:
//   C_GetFunctionList                 the list again: its version, then one line per entry, "ok"
//                                     when it is the module's exported function of that name
//   C_GetFunctionList:null            with a NULL argument
//   C_Initialize                      with NULL
//   C_Initialize:<flags>:<n>:<r>      with arguments: flags in hexadecimal, n (0, 1 or 4) mutex
//                                     callbacks, pReserved set when r is 1
//   C_Finalize, C_Finalize:reserved   with NULL, or with a non-NULL pReserved
//   C_GetInfo, C_GetInfo:null         with a structure (printed), or with NULL
//   C_GetSlotList, C_GetSlotList:null with a count (printed) and no list, or with neither
//   C_OpenSession:<slot>:<flags>      on that slot with the flags in hexadecimal; the handle printed
//   <any other function>              with empty arguments: zeros and NULL pointers

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "testing/p11driver/FunctionNames.h"

namespace {

using Call = std::function<CK_RV(CK_FUNCTION_LIST&)>;

// The host's mutex callbacks; the module must never call them.
CK_RV createMutex(CK_VOID_PTR_PTR) { std::abort(); }
// Destroy, lock and unlock share this signature, so one function stands in for all three. The
// abort kills the driver, so a call from the module shows as a missing result line and a signal,
// not as a wrong value.
CK_RV mutexOperation(CK_VOID_PTR) { std::abort(); }

// PKCS#11 text fields are filled up with blanks and have no terminating zero, so the length has to
// come from the caller's sizeof. The blanks are kept, which lets a test check the padding between
// the brackets.
std::string blankPadded(const CK_UTF8CHAR* text, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(text), length);
}

// The details are appended as they are, so a caller that passes some starts them with a blank to
// keep them apart from the result.
void printResult(const std::string& step, CK_RV rv, const std::string& details = std::string()) {
    std::printf("%s 0x%lx%s\n", step.c_str(), rv, details.c_str());
}

// Asks for the list again through the table that main already holds, then compares each entry with
// the symbol the module exports under the same name. The step's own line comes first, then one
// line per name; after a failure or a NULL list only the result line is printed.
void checkFunctionList(void* module, CK_FUNCTION_LIST& functions, const std::string& step) {
    CK_FUNCTION_LIST_PTR list = nullptr;
    const CK_RV rv = functions.C_GetFunctionList(&list);
    if (rv != CKR_OK || list == nullptr) {
        printResult(step, rv);
        return;
    }
    printResult(
        step, rv,
        " version " + std::to_string(list->version.major) + "." + std::to_string(list->version.minor));
    // The entries follow the version as one array of function pointers, in the standard's order.
    const auto* const entries =
        reinterpret_cast<const unsigned char*>(list) + offsetof(CK_FUNCTION_LIST, C_Initialize);
    // Indexing the table as a plain array needs its pointers to lie without gaps from C_Initialize
    // to C_WaitForSlotEvent, which is entry 67 counted from zero. With 8-byte pointers the last
    // one must sit 536 bytes after the first; a header with another packing or order of these two
    // stops the build here.
    static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) ==
                  offsetof(CK_FUNCTION_LIST, C_Initialize) + 67 * sizeof(void*));
    // The index picks both the name and the table entry, so functionNames must keep the table's
    // order and hold no more than the 68 names the assertion covers. A name out of place would be
    // compared with another function's pointer.
    for (std::size_t index = 0; index < p11driver::functionNames.size(); ++index) {
        void* entry = nullptr;
        // The entry is copied out byte by byte because the table holds function pointers of many
        // types, and reading them through a void* lvalue would break the aliasing rules.
        std::memcpy(&entry, entries + index * sizeof entry, sizeof entry);
        void* const exported = ::dlsym(module, p11driver::functionNames[index]);
        // The null test comes first because dlsym also gives NULL for a name it does not find.
        // With the tests swapped, an empty entry for a function that is not exported would count
        // as "ok".
        const char* verdict = entry == nullptr ? "null" : entry == exported ? "ok" : "differs";
        std::printf("%s %s\n", p11driver::functionNames[index], verdict);
    }
}

// Turns the text after the first colon into the argument structure. For example "2:4:1" gives
// flags 0x2, all four callbacks and a non-NULL pReserved. Text that does not fit ends the driver
// with status 2, so that it can't be taken for a result of the module.
CK_RV initializeWith(CK_FUNCTION_LIST& functions, const std::string& variant) {
    unsigned long flags = 0;
    int callbacks = 0;
    int reserved = 0;
    // sscanf returns how many numbers it converted, so "2:4" yields 2 and is refused. Text behind
    // the third number is not looked at.
    if (std::sscanf(variant.c_str(), "%lx:%d:%d", &flags, &callbacks, &reserved) != 3) {
        std::fprintf(stderr, "bad C_Initialize arguments: %s\n", variant.c_str());
        std::exit(2);
    }
    // Only the address counts, as a value that is not NULL. Being static, it stays valid after
    // this function returns.
    static int reservedTarget = 0;
    // The empty braces set every member to zero, so callbacks that are not chosen below stay NULL.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = flags;
    args.pReserved = reserved != 0 ? &reservedTarget : nullptr;
    // PKCS#11 wants either all four callbacks or none. A count of 1 sets CreateMutex alone and so
    // builds the incomplete set a module has to refuse, while 0 and 4 build the two complete
    // cases.
    if (callbacks >= 1) {
        args.CreateMutex = createMutex;
    }
    if (callbacks == 4) {
        args.DestroyMutex = mutexOperation;
        args.LockMutex = mutexOperation;
        args.UnlockMutex = mutexOperation;
    }
    return functions.C_Initialize(&args);
}

// The slot is read as decimal and the flags as hexadecimal, so "1:6" means slot 1 with flags 0x6.
// Fewer than two numbers end the driver with status 2.
void openSession(CK_FUNCTION_LIST& functions, const std::string& step, const std::string& variant) {
    unsigned long slotID = 0;
    unsigned long flags = 0;
    if (std::sscanf(variant.c_str(), "%lu:%lx", &slotID, &flags) != 2) {
        std::fprintf(stderr, "bad C_OpenSession arguments: %s\n", variant.c_str());
        std::exit(2);
    }
    // Zero is the invalid handle in PKCS#11. The handle is printed after a failure too, so a
    // module that leaves it alone shows "handle 0" and one that writes to it regardless can be
    // seen.
    CK_SESSION_HANDLE handle = 0;
    // The two NULL arguments are the application pointer and the notification callback, which a
    // host may leave out.
    const CK_RV rv = functions.C_OpenSession(slotID, flags, nullptr, nullptr, &handle);
    printResult(step, rv, " handle " + std::to_string(handle));
}

// Prints the members only after CKR_OK, since a failed call need not have filled them; a failure
// gives the bare result line.
void getInfo(CK_FUNCTION_LIST& functions, const std::string& step) {
    CK_INFO info{};
    const CK_RV rv = functions.C_GetInfo(&info);
    if (rv != CKR_OK) {
        printResult(step, rv);
        return;
    }
    // Result codes are printed in hexadecimal, but the flags member here goes through to_string
    // and comes out in decimal.
    printResult(step, rv,
                " cryptokiVersion " + std::to_string(info.cryptokiVersion.major) + "." +
                    std::to_string(info.cryptokiVersion.minor) + " manufacturerID [" +
                    blankPadded(info.manufacturerID, sizeof info.manufacturerID) + "] flags " +
                    std::to_string(info.flags) + " libraryDescription [" +
                    blankPadded(info.libraryDescription, sizeof info.libraryDescription) +
                    "] libraryVersion " + std::to_string(info.libraryVersion.major) + "." +
                    std::to_string(info.libraryVersion.minor));
}

// Every function called with empty arguments.
const std::map<std::string, Call>& emptyCalls() {
    // Each entry goes through the function table handed in, not through an exported symbol. Zero
    // is the invalid handle where a session or object is expected, but as a slot number it may
    // name a real slot. The entries for C_GetFunctionList, C_GetInfo and C_GetSlotList are reached
    // with the ":null" suffix, as runStep handles the bare names before it looks here. A function
    // without an entry is reported as an unknown step.
    static const std::map<std::string, Call> calls = {
        {"C_Initialize", [](CK_FUNCTION_LIST& f) { return f.C_Initialize(nullptr); }},
        {"C_Finalize", [](CK_FUNCTION_LIST& f) { return f.C_Finalize(nullptr); }},
        {"C_GetInfo", [](CK_FUNCTION_LIST& f) { return f.C_GetInfo(nullptr); }},
        {"C_GetFunctionList", [](CK_FUNCTION_LIST& f) { return f.C_GetFunctionList(nullptr); }},
        {"C_GetSlotList", [](CK_FUNCTION_LIST& f) { return f.C_GetSlotList(0, nullptr, nullptr); }},
        {"C_GetSlotInfo", [](CK_FUNCTION_LIST& f) { return f.C_GetSlotInfo(0, nullptr); }},
        {"C_GetTokenInfo", [](CK_FUNCTION_LIST& f) { return f.C_GetTokenInfo(0, nullptr); }},
        {"C_GetMechanismList", [](CK_FUNCTION_LIST& f) { return f.C_GetMechanismList(0, nullptr, nullptr); }},
        {"C_GetMechanismInfo", [](CK_FUNCTION_LIST& f) { return f.C_GetMechanismInfo(0, 0, nullptr); }},
        {"C_InitToken", [](CK_FUNCTION_LIST& f) { return f.C_InitToken(0, nullptr, 0, nullptr); }},
        {"C_InitPIN", [](CK_FUNCTION_LIST& f) { return f.C_InitPIN(0, nullptr, 0); }},
        {"C_SetPIN", [](CK_FUNCTION_LIST& f) { return f.C_SetPIN(0, nullptr, 0, nullptr, 0); }},
        {"C_OpenSession",
         [](CK_FUNCTION_LIST& f) { return f.C_OpenSession(0, 0, nullptr, nullptr, nullptr); }},
        {"C_CloseSession", [](CK_FUNCTION_LIST& f) { return f.C_CloseSession(0); }},
        {"C_CloseAllSessions", [](CK_FUNCTION_LIST& f) { return f.C_CloseAllSessions(0); }},
        {"C_GetSessionInfo", [](CK_FUNCTION_LIST& f) { return f.C_GetSessionInfo(0, nullptr); }},
        {"C_GetOperationState",
         [](CK_FUNCTION_LIST& f) { return f.C_GetOperationState(0, nullptr, nullptr); }},
        {"C_SetOperationState",
         [](CK_FUNCTION_LIST& f) { return f.C_SetOperationState(0, nullptr, 0, 0, 0); }},
        {"C_Login", [](CK_FUNCTION_LIST& f) { return f.C_Login(0, 0, nullptr, 0); }},
        {"C_Logout", [](CK_FUNCTION_LIST& f) { return f.C_Logout(0); }},
        {"C_CreateObject", [](CK_FUNCTION_LIST& f) { return f.C_CreateObject(0, nullptr, 0, nullptr); }},
        {"C_CopyObject", [](CK_FUNCTION_LIST& f) { return f.C_CopyObject(0, 0, nullptr, 0, nullptr); }},
        {"C_DestroyObject", [](CK_FUNCTION_LIST& f) { return f.C_DestroyObject(0, 0); }},
        {"C_GetObjectSize", [](CK_FUNCTION_LIST& f) { return f.C_GetObjectSize(0, 0, nullptr); }},
        {"C_GetAttributeValue", [](CK_FUNCTION_LIST& f) { return f.C_GetAttributeValue(0, 0, nullptr, 0); }},
        {"C_SetAttributeValue", [](CK_FUNCTION_LIST& f) { return f.C_SetAttributeValue(0, 0, nullptr, 0); }},
        {"C_FindObjectsInit", [](CK_FUNCTION_LIST& f) { return f.C_FindObjectsInit(0, nullptr, 0); }},
        {"C_FindObjects", [](CK_FUNCTION_LIST& f) { return f.C_FindObjects(0, nullptr, 0, nullptr); }},
        {"C_FindObjectsFinal", [](CK_FUNCTION_LIST& f) { return f.C_FindObjectsFinal(0); }},
        {"C_EncryptInit", [](CK_FUNCTION_LIST& f) { return f.C_EncryptInit(0, nullptr, 0); }},
        {"C_Encrypt", [](CK_FUNCTION_LIST& f) { return f.C_Encrypt(0, nullptr, 0, nullptr, nullptr); }},
        {"C_EncryptUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_EncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_EncryptFinal", [](CK_FUNCTION_LIST& f) { return f.C_EncryptFinal(0, nullptr, nullptr); }},
        {"C_DecryptInit", [](CK_FUNCTION_LIST& f) { return f.C_DecryptInit(0, nullptr, 0); }},
        {"C_Decrypt", [](CK_FUNCTION_LIST& f) { return f.C_Decrypt(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_DecryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptFinal", [](CK_FUNCTION_LIST& f) { return f.C_DecryptFinal(0, nullptr, nullptr); }},
        {"C_DigestInit", [](CK_FUNCTION_LIST& f) { return f.C_DigestInit(0, nullptr); }},
        {"C_Digest", [](CK_FUNCTION_LIST& f) { return f.C_Digest(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DigestUpdate", [](CK_FUNCTION_LIST& f) { return f.C_DigestUpdate(0, nullptr, 0); }},
        {"C_DigestKey", [](CK_FUNCTION_LIST& f) { return f.C_DigestKey(0, 0); }},
        {"C_DigestFinal", [](CK_FUNCTION_LIST& f) { return f.C_DigestFinal(0, nullptr, nullptr); }},
        {"C_SignInit", [](CK_FUNCTION_LIST& f) { return f.C_SignInit(0, nullptr, 0); }},
        {"C_Sign", [](CK_FUNCTION_LIST& f) { return f.C_Sign(0, nullptr, 0, nullptr, nullptr); }},
        {"C_SignUpdate", [](CK_FUNCTION_LIST& f) { return f.C_SignUpdate(0, nullptr, 0); }},
        {"C_SignFinal", [](CK_FUNCTION_LIST& f) { return f.C_SignFinal(0, nullptr, nullptr); }},
        {"C_SignRecoverInit", [](CK_FUNCTION_LIST& f) { return f.C_SignRecoverInit(0, nullptr, 0); }},
        {"C_SignRecover",
         [](CK_FUNCTION_LIST& f) { return f.C_SignRecover(0, nullptr, 0, nullptr, nullptr); }},
        {"C_VerifyInit", [](CK_FUNCTION_LIST& f) { return f.C_VerifyInit(0, nullptr, 0); }},
        {"C_Verify", [](CK_FUNCTION_LIST& f) { return f.C_Verify(0, nullptr, 0, nullptr, 0); }},
        {"C_VerifyUpdate", [](CK_FUNCTION_LIST& f) { return f.C_VerifyUpdate(0, nullptr, 0); }},
        {"C_VerifyFinal", [](CK_FUNCTION_LIST& f) { return f.C_VerifyFinal(0, nullptr, 0); }},
        {"C_VerifyRecoverInit", [](CK_FUNCTION_LIST& f) { return f.C_VerifyRecoverInit(0, nullptr, 0); }},
        {"C_VerifyRecover",
         [](CK_FUNCTION_LIST& f) { return f.C_VerifyRecover(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DigestEncryptUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_DigestEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptDigestUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_DecryptDigestUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_SignEncryptUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_SignEncryptUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptVerifyUpdate",
         [](CK_FUNCTION_LIST& f) { return f.C_DecryptVerifyUpdate(0, nullptr, 0, nullptr, nullptr); }},
        {"C_GenerateKey",
         [](CK_FUNCTION_LIST& f) { return f.C_GenerateKey(0, nullptr, nullptr, 0, nullptr); }},
        {"C_GenerateKeyPair",
         [](CK_FUNCTION_LIST& f) {
             // After the session and the mechanism come two templates, for the public and the
             // private key, each a NULL pointer with a count of 0. The last two arguments are the
             // places for the two new handles.
             return f.C_GenerateKeyPair(0, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
         }},
        {"C_WrapKey", [](CK_FUNCTION_LIST& f) { return f.C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr); }},
        {"C_UnwrapKey",
         [](CK_FUNCTION_LIST& f) { return f.C_UnwrapKey(0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }},
        {"C_DeriveKey",
         [](CK_FUNCTION_LIST& f) { return f.C_DeriveKey(0, nullptr, 0, nullptr, 0, nullptr); }},
        {"C_SeedRandom", [](CK_FUNCTION_LIST& f) { return f.C_SeedRandom(0, nullptr, 0); }},
        {"C_GenerateRandom", [](CK_FUNCTION_LIST& f) { return f.C_GenerateRandom(0, nullptr, 0); }},
        {"C_GetFunctionStatus", [](CK_FUNCTION_LIST& f) { return f.C_GetFunctionStatus(0); }},
        {"C_CancelFunction", [](CK_FUNCTION_LIST& f) { return f.C_CancelFunction(0); }},
        {"C_WaitForSlotEvent", [](CK_FUNCTION_LIST& f) { return f.C_WaitForSlotEvent(0, nullptr, nullptr); }},
    };
    return calls;
}

// Splits the step at its first colon and picks the first branch that fits, so the special forms
// must stand before the general one that uses emptyCalls. "C_GetInfo" goes to getInfo, while
// "C_GetInfo:null" falls through to the empty call. "C_OpenSession:1:6" has the variant "1:6" and
// goes to openSession; without a variant it too becomes an empty call.
void runStep(void* module, CK_FUNCTION_LIST& functions, const std::string& step) {
    const std::size_t colon = step.find(':');
    const std::string name = step.substr(0, colon);
    // Without a colon, find returns npos, and npos + 1 wraps to 0. The test keeps substr from then
    // returning the whole step as its own variant.
    const std::string variant = colon == std::string::npos ? std::string() : step.substr(colon + 1);
    static int reservedTarget = 0;
    CK_ULONG count = 0;
    if (step == "C_GetFunctionList") {
        checkFunctionList(module, functions, step);
    } else if (name == "C_Initialize" && !variant.empty()) {
        printResult(step, initializeWith(functions, variant));
    } else if (step == "C_Finalize:reserved") {
        printResult(step, functions.C_Finalize(&reservedTarget));
    } else if (step == "C_GetInfo") {
        getInfo(functions, step);
    } else if (name == "C_OpenSession" && !variant.empty() && variant != "null") {
        openSession(functions, step, variant);
    } else if (step == "C_GetSlotList") {
        // CK_FALSE asks for all slots, not only those with a token present, and a NULL list asks
        // for their number alone.
        const CK_RV rv = functions.C_GetSlotList(CK_FALSE, nullptr, &count);
        // The count is printed whatever the result; it started at 0, so a failing call that does
        // not touch it shows "count 0".
        printResult(step, rv, " count " + std::to_string(count));
    } else if (variant.empty() || variant == "null") {
        // A missing variant and "null" mean the same from here on, so "C_Logout" and
        // "C_Logout:null" make the same call.
        const auto call = emptyCalls().find(name);
        if (call == emptyCalls().end()) {
            std::fprintf(stderr, "unknown step: %s\n", step.c_str());
            std::exit(2);
        }
        printResult(step, call->second(functions));
    } else {
        // Reached when a known or unknown name carries a suffix that no branch accepts, such as
        // "C_Login:x".
        std::fprintf(stderr, "unknown step: %s\n", step.c_str());
        std::exit(2);
    }
}

}  // namespace

// Status 2 means that the driver itself could not go on: bad usage, no module, no function list or
// a bad step. Status 0 means only that every step ran; error codes returned by the module do not
// change it, so a test has to read the printed lines.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <module> <step>...\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves the module's undefined symbols at once, so a missing one fails here with a
    // message and not in the middle of a step. RTLD_LOCAL keeps the module's names out of the
    // global scope, which is why later lookups need this handle. The module stays loaded until the
    // process ends.
    void* const module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", ::dlerror());
        return 2;
    }
    // This is the one function called through its exported name; the steps use the table it
    // returns. The conditions below are tested in order, so a missing export is never called.
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR functions = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&functions) != CKR_OK || functions == nullptr) {
        std::fprintf(stderr, "no function list\n");
        return 2;
    }
    for (int index = 2; index < argc; ++index) {
        // All steps share one process and one loaded module, so their order counts: what
        // C_Initialize or C_OpenSession changed in the module is still there for the steps after
        // it.
        runStep(module, *functions, argv[index]);
        // Standard output is buffered in blocks when it goes to a pipe. Without the flush, a crash
        // or an abort in a later step would lose the lines of the steps already finished.
        std::fflush(stdout);
    }
    return 0;
}
