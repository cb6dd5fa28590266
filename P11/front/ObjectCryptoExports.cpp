// The exported functions for objects and cryptographic operations. Those for objects, key pairs
// and random numbers take the API lock; the sixteen from C_EncryptInit to C_VerifyFinal take no
// module lock, so a signature that waits for the signing service holds up no other call.

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "P11/front/ExportedCall.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"

using pkcs11::ExportedCall;
using pkcs11::Pkcs11Instance;
using pkcs11::Slot;

namespace {

// Api routes an export through ExportedCall::locked and None through ExportedCall::working. Both
// take the same four arguments, so nothing else in onSessionSlot depends on the choice.
enum class Lock { Api, None };

// The common shape of an export that works on the slot of a session: the lock, the trace, the
// not-initialised answer, CKR_ARGUMENTS_BAD when the argument checks failed, the session's token
// test, then the slot operation.
template <typename Entry, typename Operation, typename Exit>
CK_RV onSessionSlot(Lock lock, const char* name, CK_SESSION_HANDLE hSession, Entry&& entryLines,
                    bool argumentsBad, Operation&& operation, Exit&& exitLines) {
    // The caller works out argumentsBad before any of this runs, but it is looked at only here,
    // once there is an instance. A null pointer passed to an uninitialised module therefore gives
    // CKR_CRYPTOKI_NOT_INITIALIZED, and bad arguments are answered before the session handle is
    // looked up.
    const auto work = [&](const Pkcs11Instance& instance) {
        return argumentsBad ? CKR_ARGUMENTS_BAD : ExportedCall::onSession(instance, hSession, operation);
    };
    return lock == Lock::Api ? ExportedCall::locked(name, entryLines, work, exitLines)
                             : ExportedCall::working(name, entryLines, work, exitLines);
}

// Entry lines: the session handle in the given format.
auto sessionLine(const char* format, CK_SESSION_HANDLE hSession) {
    // Both values are captured by copy because the lambda outlives this function's parameters. Of
    // the format just the pointer is copied, so it must be a string that stays, such as a literal,
    // with one conversion for an unsigned value.
    return [format, hSession] { Log::log(format, Log::low32(hSession)); };
}

// For exports whose exit lines name the function and show no results. The lambda keeps the pointer
// and not the text, so pass a literal.
auto outLine(const char* name) {
    return [name] { Log::out(name); };
}

// Passed as the entry or exit lines where an export has nothing to add to its frame.
void noLines() {}

// Whether two byte ranges share a byte; no sum is formed, so lengths near the top do not wrap.
bool overlap(const CK_BYTE* first, CK_ULONG firstLength, const CK_BYTE* second, CK_ULONG secondLength) {
    // A null or empty range holds no byte and so overlaps nothing. This covers the null output
    // buffer of a call that just asks for the size.
    if (first == nullptr || second == nullptr || firstLength == 0 || secondLength == 0) {
        return false;
    }
    // Comparing pointers into unrelated buffers with <= gives no dependable order in C++, so the
    // addresses are compared as integers.
    const auto firstAddress = reinterpret_cast<std::uintptr_t>(first);
    const auto secondAddress = reinterpret_cast<std::uintptr_t>(second);
    // The ranges meet when the distance between their starts is less than the length of the lower
    // one; the length of the higher one does not matter. With 16 bytes at 0x1000, a second range
    // at 0x100F is 15 away and overlaps, while one at 0x1010 is 16 away and does not. Equal starts
    // are 0 apart and overlap.
    return firstAddress <= secondAddress ? secondAddress - firstAddress < firstLength
                                         : firstAddress - secondAddress < secondLength;
}

}  // namespace

// The template is input and output at once: the host gives types and buffers, and the slot fills
// them in. It is therefore dumped before the work and again after a success. The call is written
// out instead of using onSessionSlot, and all its trace lines are written under the API lock.
CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    const char name[] = "C_GetAttributeValue";
    return ExportedCall::underApiLock([&] {
        Log::begin(name);
        Log::in(name);
        Log::log("C_GetAttributeValue  hSession [%#08x]", Log::low32(hSession));
        Log::logCK_ATTRIBUTE_PTR(name, pTemplate, ulCount);
        Log::log("C_GetAttributeValue  hObject [%#08x]", Log::low32(hObject));
        const CK_RV rv = ExportedCall::guarded([&] {
            // The local shared_ptr holds the instance until the work is done. The order of the
            // tests decides which error wins: no instance, then a missing or empty template, then
            // whatever the session lookup finds.
            const std::shared_ptr<Pkcs11Instance> instance = Globals::current().getPkcs11Instance();
            if (!instance) {
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
            if (pTemplate == nullptr || ulCount == 0) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSession(*instance, hSession, [&](Slot& slot) {
                slot.getAttributeValue(hSession, hObject, pTemplate, ulCount);
            });
        });
        Log::logCK_RV(name, rv);
        // After any other result the trace goes from the result code straight to the end of the
        // frame, without a second dump.
        if (rv == CKR_OK) {
            Log::out(name);
            Log::logCK_ATTRIBUTE_PTR(name, pTemplate, ulCount);
        }
        Log::end(name);
        return rv;
    });
}

// The trace gets the two handles but not the template, which keeps the new attribute values out of
// it. At least one attribute is required.
CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return onSessionSlot(
        Lock::Api, "C_SetAttributeValue", hSession,
        [&] {
            Log::log("C_SetAttributeValue hSession [%#08x]", Log::low32(hSession));
            Log::log("C_SetAttributeValue hObject [%#08x]", Log::low32(hObject));
        },
        pTemplate == nullptr || ulCount == 0,
        [&](Slot& slot) { slot.setAttributeValue(hSession, hObject, pTemplate, ulCount); }, noLines);
}

// A null template is accepted with a count of 0, which in PKCS #11 asks for all objects. A null
// template with a count of 3 gives CKR_ARGUMENTS_BAD, and a non-null template with a count of 0
// goes on to the slot.
CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return onSessionSlot(
        Lock::Api, "C_FindObjectsInit", hSession,
        sessionLine("C_FindObjectsInit  hSession [%#08x]", hSession), pTemplate == nullptr && ulCount != 0,
        [&](Slot& slot) { slot.findObjectsInit(hSession, pTemplate, ulCount); }, noLines);
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    // Read once, before the lock is taken, and printed by both the entry and the exit lines. The
    // exit lines thus show what the caller's variables held on entry, not the handles and count
    // that the search stored.
    const unsigned objectAtEntry = Log::low32(Log::firstOf(phObject, ulMaxObjectCount));
    const unsigned objectCountAtEntry = Log::low32(Log::valueAt(pulObjectCount));
    // Just the two output pointers are tested; a ulMaxObjectCount of 0 is passed on to the slot.
    return onSessionSlot(
        Lock::Api, "C_FindObjects", hSession,
        [&] {
            Log::log("C_FindObjects  hSession [%#08x]", Log::low32(hSession));
            Log::log("C_FindObjects  phObject [%#08x]", objectAtEntry);
            Log::log("C_FindObjects  ulMaxObjectCount [%#02x]", Log::low32(ulMaxObjectCount));
            Log::log("C_FindObjects  pulObjectCount [%#02x]", objectCountAtEntry);
        },
        phObject == nullptr || pulObjectCount == nullptr,
        [&](Slot& slot) { slot.findObjects(hSession, phObject, ulMaxObjectCount, pulObjectCount); },
        [&] {
            Log::out("C_FindObjects");
            Log::log("C_FindObjects phObject [%#08x]", objectAtEntry);
            Log::log("C_FindObjects pulObjectCount [%#02x]", objectCountAtEntry);
        });
}

// There is no argument to test beyond the handle, hence the constant false; an unknown handle is
// left to the session lookup.
CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return onSessionSlot(
        Lock::Api, "C_FindObjectsFinal", hSession,
        sessionLine("C_FindObjectsFinal hSession [%#08x]", hSession), false,
        [&](Slot& slot) { slot.findObjectsFinal(hSession); }, noLines);
}

// The mechanism must be given, but which mechanisms are allowed is left to the slot. The exports
// keep no state between calls, so whatever links this call to a later C_Encrypt lives behind the
// slot.
CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return onSessionSlot(
        Lock::None, "C_EncryptInit", hSession,
        [&] {
            Log::log("C_EncryptInit  hSession [%#08x]", Log::low32(hSession));
            Log::log("C_EncryptInit  hKey [%#08x]", Log::low32(hKey));
        },
        pMechanism == nullptr, [&](Slot& slot) { slot.encryptInit(hSession, pMechanism, hKey); }, noLines);
}

// A null pEncryptedData is no argument error: by the PKCS #11 convention it asks for the needed
// size, which comes back through pulEncryptedDataLen. That pointer is therefore required, as is at
// least one byte of data.
CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen) {
    return onSessionSlot(
        Lock::None, "C_Encrypt", hSession,
        [&] {
            Log::log("C_Encrypt  hSession [%#08x]", Log::low32(hSession));
            // The output buffer as the caller passed it; the plaintext is never written, so not an
            // output buffer that holds any of it, as an encryption in place does.
            const CK_ULONG outputLength = Log::valueAt(pulEncryptedDataLen);
            // Encrypting 16 bytes in place with a 32-byte output buffer gives equal starts,
            // distance 0, and so takes this branch: the trace gets the size 32 but no bytes. A
            // separate output buffer is dumped as the caller left it, before encryption.
            if (overlap(pEncryptedData, outputLength, pData, ulDataLen)) {
                Log::log("C_Encrypt pEncryptedData size:[%ld] buffer:[holds pData, not shown]",
                         static_cast<long>(outputLength));
            } else {
                Log::logCK_UTF8CHAR_PTR("C_Encrypt pEncryptedData", pEncryptedData, outputLength);
            }
        },
        pData == nullptr || ulDataLen == 0 || pulEncryptedDataLen == nullptr,
        [&](Slot& slot) { slot.encrypt(hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen); },
        outLine("C_Encrypt"));
}

// Like C_EncryptInit, this traces the two handles and not the mechanism; the inits for digest,
// sign and verify trace the mechanism as well.
CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return onSessionSlot(
        Lock::None, "C_DecryptInit", hSession,
        [&] {
            Log::log("C_DecryptInit hSession [%#08x]", Log::low32(hSession));
            Log::log("C_DecryptInit hKey [%#08x]", Log::low32(hKey));
        },
        pMechanism == nullptr, [&](Slot& slot) { slot.decryptInit(hSession, pMechanism, hKey); }, noLines);
}

// Here the output is the plaintext, so neither buffer is traced, on entry or on exit. A null pData
// passes the argument test and reaches the slot as a size query.
CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return onSessionSlot(
        Lock::None, "C_Decrypt", hSession, sessionLine("C_Decrypt hSession [%#08x]", hSession),
        pEncryptedData == nullptr || ulEncryptedDataLen == 0 || pulDataLen == nullptr,
        [&](Slot& slot) { slot.decrypt(hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen); },
        outLine("C_Decrypt"));
}

// A digest has no key, so the mechanism is all there is to check. It goes to the trace before the
// slot sees it, which leaves a record of a mechanism the slot then refuses.
CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return onSessionSlot(
        Lock::None, "C_DigestInit", hSession,
        [&] {
            Log::log("C_DigestInit hSession [%#08x]", Log::low32(hSession));
            Log::logCK_MECHANISM_PTR("C_DigestInit", pMechanism);
        },
        pMechanism == nullptr, [&](Slot& slot) { slot.digestInit(hSession, pMechanism); }, noLines);
}

// An empty message is refused with CKR_ARGUMENTS_BAD, while a null pDigest is let through as a
// size query. The message itself is not traced.
CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
               CK_ULONG_PTR pulDigestLen) {
    return onSessionSlot(
        Lock::None, "C_Digest", hSession, sessionLine("C_Digest hSession [%#08x]", hSession),
        pData == nullptr || ulDataLen == 0 || pulDigestLen == nullptr,
        [&](Slot& slot) { slot.digest(hSession, pData, ulDataLen, pDigest, pulDigestLen); },
        outLine("C_Digest"));
}

// Each part must hold at least one byte; a host that cuts its data into blocks has to leave out an
// empty last one.
CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return onSessionSlot(
        Lock::None, "C_DigestUpdate", hSession, sessionLine("C_DigestUpdate hSession [%#08x]", hSession),
        pPart == nullptr || ulPartLen == 0,
        [&](Slot& slot) { slot.digestUpdate(hSession, pPart, ulPartLen); }, noLines);
}

// The length pointer is the one required argument, since it carries the buffer size in and the
// digest size out. A null pDigest goes on to the slot.
CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return onSessionSlot(
        Lock::None, "C_DigestFinal", hSession, sessionLine("C_DigestFinal  hSession [%#08x]", hSession),
        pulDigestLen == nullptr, [&](Slot& slot) { slot.digestFinal(hSession, pDigest, pulDigestLen); },
        outLine("C_DigestFinal"));
}

// The mechanism and the key handle are traced here because C_Sign and C_SignFinal trace the
// session handle alone; the session handle ties their lines to these.
CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return onSessionSlot(
        Lock::None, "C_SignInit", hSession,
        [&] {
            Log::log("C_SignInit hSession [%#08x]", Log::low32(hSession));
            Log::logCK_MECHANISM_PTR("C_SignInit", pMechanism);
            Log::log("C_SignInit hKey [%#08x]", Log::low32(hKey));
        },
        pMechanism == nullptr, [&](Slot& slot) { slot.signInit(hSession, pMechanism, hKey); }, noLines);
}

// Takes no module lock: a slow signature must not keep other sessions waiting. A null pSignature
// goes through as a size query, so a host may well call this twice for one signature. Neither the
// data nor the signature is traced.
CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return onSessionSlot(
        Lock::None, "C_Sign", hSession, sessionLine("C_Sign hSession [%#08x]", hSession),
        pData == nullptr || ulDataLen == 0 || pulSignatureLen == nullptr,
        [&](Slot& slot) { slot.sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen); },
        outLine("C_Sign"));
}

// Follows the rule of C_DigestUpdate: a null or empty part is CKR_ARGUMENTS_BAD and never reaches
// the slot.
CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return onSessionSlot(
        Lock::None, "C_SignUpdate", hSession, sessionLine("C_SignUpdate hSession [%#08x]", hSession),
        pPart == nullptr || ulPartLen == 0, [&](Slot& slot) { slot.signUpdate(hSession, pPart, ulPartLen); },
        noLines);
}

// The data came in through C_SignUpdate, so only the length pointer is required. A null pSignature
// is passed on, as in C_Sign.
CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return onSessionSlot(
        Lock::None, "C_SignFinal", hSession, sessionLine("C_SignFinal hSession [%#08x]", hSession),
        pulSignatureLen == nullptr,
        [&](Slot& slot) { slot.signFinal(hSession, pSignature, pulSignatureLen); }, outLine("C_SignFinal"));
}

// The key handle is checked neither for zero nor for its kind here; the slot receives it as given.
CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return onSessionSlot(
        Lock::None, "C_VerifyInit", hSession,
        [&] {
            Log::log("C_VerifyInit hSession [%#08x]", Log::low32(hSession));
            Log::logCK_MECHANISM_PTR("C_VerifyInit", pMechanism);
            Log::log("C_VerifyInit hKey [%#08x]", Log::low32(hKey));
        },
        pMechanism == nullptr, [&](Slot& slot) { slot.verifyInit(hSession, pMechanism, hKey); }, noLines);
}

// The signature is input here, so its length comes by value and there is no size query: a null
// pSignature is an error, unlike in C_Sign. The data and the signature are both written to the
// trace, which C_Sign does not do.
CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen) {
    // Shared by the entry and the exit lines, so that both print the signature in the same form.
    const auto signatureLine = [&] {
        Log::logCK_UTF8CHAR_PTR("C_Verify pSignature", pSignature, ulSignatureLen);
    };
    return onSessionSlot(
        Lock::None, "C_Verify", hSession,
        [&] {
            Log::log("C_Verify hSession [%#08x]", Log::low32(hSession));
            Log::logCK_UTF8CHAR_PTR("C_Verify pData", pData, ulDataLen);
            signatureLine();
        },
        pData == nullptr || ulDataLen == 0 || pSignature == nullptr || ulSignatureLen == 0,
        [&](Slot& slot) { slot.verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen); },
        [&] {
            Log::out("C_Verify");
            signatureLine();
        });
}

// The part is dumped to the trace in full, so a long message verified in many parts makes for a
// long trace.
CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return onSessionSlot(
        Lock::None, "C_VerifyUpdate", hSession,
        [&] {
            Log::log("C_VerifyUpdate hSession [%#08x]", Log::low32(hSession));
            Log::logCK_UTF8CHAR_PTR("C_VerifyUpdate pPart", pPart, ulPartLen);
        },
        pPart == nullptr || ulPartLen == 0,
        [&](Slot& slot) { slot.verifyUpdate(hSession, pPart, ulPartLen); }, noLines);
}

// The signature must be complete, with a non-null pointer and a length above 0, since this call
// reads it and writes nothing back to the host.
CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return onSessionSlot(
        Lock::None, "C_VerifyFinal", hSession,
        [&] {
            Log::log("C_VerifyFinal hSession [%#08x]", Log::low32(hSession));
            Log::logCK_UTF8CHAR_PTR("C_VerifyFinal pSignature", pSignature, ulSignatureLen);
        },
        pSignature == nullptr || ulSignatureLen == 0,
        [&](Slot& slot) { slot.verifyFinal(hSession, pSignature, ulSignatureLen); }, noLines);
}

// Calls ExportedCall::locked directly, because onSessionSlot knows one answer for bad arguments
// and this export needs a second one for the mechanism. The lock is held for the whole generation,
// so other exports that take the API lock wait for it.
CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    const char name[] = "C_GenerateKeyPair";
    // Reads the two handles each time it runs. The entry lines therefore show what the caller's
    // variables held before the call, and the exit lines what they hold after it.
    const auto handleLines = [&] {
        Log::log("C_GenerateKeyPair phPublicKey [%#08x]", Log::low32(Log::valueAt(phPublicKey)));
        Log::log("C_GenerateKeyPair phPrivateKey [%#08x]", Log::low32(Log::valueAt(phPrivateKey)));
    };
    return ExportedCall::locked(
        name,
        [&] {
            Log::log("C_GenerateKeyPair hSession [%#08x]", Log::low32(hSession));
            Log::logCK_MECHANISM_PTR(name, pMechanism);
            Log::logCK_ATTRIBUTE_PTR(name, pPublicKeyTemplate, ulPublicKeyAttributeCount);
            Log::logCK_ATTRIBUTE_PTR(name, pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
            handleLines();
        },
        [&](const Pkcs11Instance& instance) {
            // The private-key template and its count are not tested, so a host may leave that
            // template out; the slot gets both as they are. The null test of pMechanism has to
            // come before the next test, which reads through it.
            if (pMechanism == nullptr || pPublicKeyTemplate == nullptr || ulPublicKeyAttributeCount == 0 ||
                phPublicKey == nullptr || phPrivateKey == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            // RSA PKCS #1 is the one kind of key pair accepted. This is answered before the
            // session is looked up, so another mechanism on an unknown session gives
            // CKR_MECHANISM_INVALID.
            if (pMechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) {
                return CKR_MECHANISM_INVALID;
            }
            return ExportedCall::onSession(instance, hSession, [&](Slot& slot) {
                slot.generateKeyPair(hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                                     pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey,
                                     phPrivateKey);
            });
        },
        [&] {
            Log::out(name);
            handleLines();
        });
}

// The seed never reaches the trace, nor does any line but the frame and the result.
CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    const char name[] = "C_SeedRandom";
    return ExportedCall::underApiLock([&] {
        Log::begin(name);
        // The instance, the arguments and the session are tested in the same order as in
        // onSessionSlot, which is not used here because the trace is to stay this short.
        const CK_RV rv = ExportedCall::guarded([&] {
            const std::shared_ptr<Pkcs11Instance> instance = Globals::current().getPkcs11Instance();
            if (!instance) {
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            }
            if (pSeed == nullptr || ulSeedLen == 0) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSession(*instance, hSession,
                                           [&](Slot& slot) { slot.seedRandom(hSession, pSeed, ulSeedLen); });
        });
        Log::logCK_RV(name, rv);
        Log::end(name);
        return rv;
    });
}

// The random bytes never reach the trace.
CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    // The entry lines are empty too, so not even the session handle is traced. A request for 0
    // bytes is refused with CKR_ARGUMENTS_BAD.
    return onSessionSlot(
        Lock::Api, "C_GenerateRandom", hSession, noLines, RandomData == nullptr || ulRandomLen == 0,
        [&](Slot& slot) { slot.generateRandom(hSession, RandomData, ulRandomLen); },
        outLine("C_GenerateRandom"));
}
