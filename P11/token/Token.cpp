/*
 * Presents a card, reached through a device and described by a profile, as a PKCS #11 token.
 * Construction seeds the random generator, fills the stored token information and loads the
 * objects. Logins then go to the device, and their outcome is kept in the logged role and in the
 * PIN flags of the stored information, from which getTokenInfo() builds its answer. Mechanism
 * queries are passed to the profile, which is shared under its own mutex until clear() drops it.
 * Device errors met in login and in filling the information are turned into PKCS #11 return codes
 * through one table.
 */
#include "P11/token/Token.h"

#include <exception>
#include <map>
#include <utility>

#include "P11/device/SystemRandom.h"
#include "P11/objects/WipeOnRelease.h"
#include "P11/profile/BlankPadded.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"
#include "RepoClient/RepoClient.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// Runs one step of the construction; a failure is written to the trace and the construction goes on.
template <typename Step>
void constructionStep(Step&& step) {
    // Catches only what derives from std::exception; anything else leaves the constructor.
    try {
        step();
    } catch (const std::exception& e) {
        Log::error("Exception: %s", e.what());
    }
}

// The PIN-state flags of a login role.
struct PinFlags {
    CK_FLAGS locked;
    CK_FLAGS finalTry;
    CK_FLAGS countLow;
};

const PinFlags userPinFlags{CKF_USER_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_COUNT_LOW};
const PinFlags soPinFlags{CKF_SO_PIN_LOCKED, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_COUNT_LOW};

}  // namespace

// The slot is kept as a plain pointer and used by later calls, so it must outlive the token. Each
// step below is guarded separately, so that a failure in one does not keep the next from running.
Token::Token(Slot* slot, std::shared_ptr<Device> device, std::unique_ptr<Pkcs11Profile> profile)
    : device_(std::move(device)), profile_(std::move(profile)), slot_(slot) {
    Log::begin("Token::Token");
    constructionStep([this] {
        const std::shared_ptr<core::u1Array> seed = WipeOnRelease::makeArray(8);
        generateRandom(seed->GetBuffer(), seed->GetLength());
        SystemRandom::seedCore(*seed);
    });
    // Without a device this step throws CKR_TOKEN_NOT_PRESENT at once and fills in nothing.
    constructionStep([this] { setTokenInfo(); });
    constructionStep([this] {
        if (device_) device_->beginTransaction();
        initialPopulate();
    });
    // Stands outside the guarded step so that the transaction also ends when initialPopulate()
    // throws.
    if (device_) device_->endTransaction();
    Log::end("Token::Token");
}

Token::~Token() { clear(); }

// Swaps the contents out under each lock and lets the locals destroy them. Locals die in reverse
// order, so both containers must be declared before the lock on objectsMutex_; otherwise
// destructors would run with that mutex held, and one that came back for it would deadlock. The
// two mutexes are never held together here, so no lock order arises between them.
void Token::clear() {
    // Deleted once the locks are released.
    std::shared_ptr<const Pkcs11Profile> deletedProfile;
    std::map<CK_OBJECT_HANDLE, std::shared_ptr<StorageObject>> deletedObjects;
    {
        const std::lock_guard<std::mutex> lock(profileMutex_);
        deletedProfile.swap(profile_);
    }
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    deletedObjects.swap(objects_);
}

// Returns a shared copy, so a caller can finish its work on the profile even if clear() runs
// meanwhile. Once the profile is gone, this throws instead of returning null, and callers use the
// result unchecked.
std::shared_ptr<const Pkcs11Profile> Token::profile() const {
    std::shared_ptr<const Pkcs11Profile> held;
    {
        const std::lock_guard<std::mutex> lock(profileMutex_);
        held = profile_;
    }
    if (!held) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    return held;
}

void Token::setTokenInfo() {
    Log::begin("Token::setTokenInfo");
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        // Starts from zero, which also drops PIN flags left by earlier failed logins.
        tokenInfo_ = CK_TOKEN_INFO{};
        const CardData& card = *device_->getCardData();
        copyBlankPadded(tokenInfo_.serialNumber,
                        card.accountId.empty() ? "**** NO SAM ****" : card.accountId);
        const std::shared_ptr<const Pkcs11Profile> cardProfile = profile();
        copyBlankPadded(tokenInfo_.label, cardProfile->TokenLabel());
        copyBlankPadded(tokenInfo_.manufacturerID, "Halvenor S.A.");
        copyBlankPadded(tokenInfo_.model, "Quillora");
        tokenInfo_.flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED;
        // Without a slot the session count stays 0 and CKF_USER_PIN_INITIALIZED stays clear, which
        // makes login() refuse CKU_USER.
        if (slot_ != nullptr) {
            if (cardProfile->IsQualifiedToken()) tokenInfo_.flags |= CKF_WRITE_PROTECTED;
            if (device_->isPinInitialized()) tokenInfo_.flags |= CKF_USER_PIN_INITIALIZED;
            if (slot_->isAuthenticated(slotId_)) {
                tokenInfo_.flags &= ~CKF_LOGIN_REQUIRED;
                Log::log("Token::setTokenInfo - No login required");
            } else {
                Log::log("Token::setTokenInfo - login required");
            }
            tokenInfo_.ulSessionCount = slot_->getSessionsCount();
        }
        tokenInfo_.ulMaxPinLen = 16;
        // A qualified token accepts PIN lengths from 6 to 16, any other from 4 to 16.
        tokenInfo_.ulMinPinLen = cardProfile->IsQualifiedToken() ? 6 : 4;
        tokenInfo_.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        tokenInfo_.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        tokenInfo_.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        tokenInfo_.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    } catch (const DeviceException& e) {
        Log::error("Token::setTokenInfo", "DeviceException");
        throw Pkcs11Exception(checkException(e));
    }
    Log::end("Token::setTokenInfo");
}

// Works on a copy, so the stored information is left as it was. CKF_LOGIN_REQUIRED in the copy
// follows the logged role alone, whatever the stored flag says, and the session count is read
// afresh.
CK_TOKEN_INFO Token::getTokenInfo() const {
    CK_TOKEN_INFO info = tokenInfo_;
    // Read once, so that both comparisons see the same role.
    const CK_ULONG role = loggedRole_;
    if (role == CKU_USER || role == CKU_SO) {
        info.flags &= ~CKF_LOGIN_REQUIRED;
    } else {
        info.flags |= CKF_LOGIN_REQUIRED;
    }
    info.ulSessionCount = slot_ != nullptr ? slot_->getSessionsCount() : 0;
    return info;
}

// A null device ends the test before the server is asked. Callers rely on this check before they
// dereference device_.
bool Token::deviceAvailable() const { return device_ && RepoClient::is_server_available(); }

void Token::login(CK_USER_TYPE userType, const core::u1Array* pin) {
    Log::begin("Token::login");
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        if (userType == CKU_USER) {
            // Tests the flag stored by the last setTokenInfo(); the card itself is not asked here.
            if ((tokenInfo_.flags & CKF_USER_PIN_INITIALIZED) == 0) {
                throw Pkcs11Exception(CKR_USER_PIN_NOT_INITIALIZED);
            }
            if (administratorLoggedIn()) {
                throw Pkcs11Exception(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
            }
            if (!userLoggedIn()) {
                authenticateUser(pin);
                setLoggedRole(userType);
            }
        } else if (userType == CKU_SO) {
            if (administratorLoggedIn()) {
                throw Pkcs11Exception(CKR_USER_ALREADY_LOGGED_IN);
            }
            if (userLoggedIn()) {
                throw Pkcs11Exception(CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
            }
            // Returns only on success. A refused PIN leaves by exception, so the role is not set
            // on the next line.
            authenticateAdmin(pin);
            setLoggedRole(CKU_SO);
        } else {
            throw Pkcs11Exception(CKR_USER_TYPE_INVALID);
        }
    } catch (const DeviceException& e) {
        Log::error("[Token::login] DeviceException: %s", e.what());
        throw Pkcs11Exception(checkException(e));
    }
    // Reached only when the login was accepted, since every refusal above throws.
    syncPriv();
    Log::end("Token::login");
}

void Token::logout() { setLoggedRole(CKU_USER); }

CK_ULONG Token::getLoggedRole() const { return loggedRole_; }

void Token::setLoggedRole(CK_ULONG role) { loggedRole_ = role; }

void Token::authenticateUser(const core::u1Array* pin) {
    Log::begin("Token::authenticateUser");
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        device_->verifyPin(static_cast<std::uint8_t>(profile()->GetPinRole()), pin);
        // A correct PIN ends the warnings that earlier wrong attempts left in the stored flags.
        tokenInfo_.flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
        setLoggedRole(CKU_USER);
    } catch (const DeviceException& e) {
        checkAuthenticationStatus(CKU_USER, e);
    }
    Log::end("Token::authenticateUser");
}

void Token::authenticateAdmin(const core::u1Array* pin) {
    Log::begin("Token::authenticateAdmin");
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        device_->administratorLogin(pin);
        setLoggedRole(CKU_SO);
    } catch (const DeviceException& e) {
        // Has to come first, because checkAuthenticationStatus() always throws and nothing after
        // it would run.
        setLoggedRole(Pkcs11CommonDefinitions::noRole);
        checkAuthenticationStatus(CKU_SO, e);
    }
    Log::end("Token::authenticateAdmin");
}

// Turns a failed PIN check into a PKCS #11 exception and never returns normally. Only a wrong or
// unverified PIN goes on to read the remaining tries and update the flags. For example, 0x8010006B
// with 1 try left sets the final-try flag and throws CKR_PIN_INCORRECT; with 0 left it sets the
// locked flag and throws CKR_PIN_LOCKED.
void Token::checkAuthenticationStatus(CK_ULONG role, const DeviceException& exception) {
    switch (exception.getError()) {
        case 0x8010000A:  // SCARD_E_TIMEOUT
        case 0x8010006E:  // SCARD_W_CANCELLED_BY_USER
            // A cancelled or timed-out entry leaves the PIN flags untouched.
            throw Pkcs11Exception(CKR_FUNCTION_CANCELED);
        case 0x8010006B:  // SCARD_W_WRONG_CHV
        case 0x8010006F:  // SCARD_W_CARD_NOT_AUTHENTICATED
            break;
        default:
            // Errors that say nothing about the PIN take their code from the table: 0x8010000C
            // becomes CKR_DEVICE_REMOVED.
            throw Pkcs11Exception(checkException(exception));
    }
    std::uint8_t tries = 0;
    try {
        tries = role == CKU_USER ? device_->getTriesRemaining(getMappedPIN())
                                 : device_->administratorGetTriesRemaining();
    } catch (const DeviceException& e) {
        Log::error("Token::checkAuthenticationStatus", "DeviceException");
        // If the counter cannot be read, this second error replaces the first, and the flags keep
        // their old state.
        throw Pkcs11Exception(checkException(e));
    }
    const PinFlags& pinFlags = role == CKU_USER ? userPinFlags : soPinFlags;
    // All three are cleared first, so that exactly one of them is set afterwards. The other role's
    // flags are not touched.
    tokenInfo_.flags &= ~(pinFlags.locked | pinFlags.finalTry | pinFlags.countLow);
    // With 2 or more tries left the count-low flag is set, which in PKCS #11 means a wrong PIN
    // since the last successful login, not a nearly used-up counter.
    tokenInfo_.flags |= tries == 0 ? pinFlags.locked : tries == 1 ? pinFlags.finalTry : pinFlags.countLow;
    throw Pkcs11Exception(tries == 0 ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT);
}

std::uint8_t Token::getMappedPIN() const {
    // Held in a local so that both calls go to the same profile even if clear() runs between them.
    const std::shared_ptr<const Pkcs11Profile> cardProfile = profile();
    return cardProfile->MapRoleToPIN(cardProfile->GetPinRole());
}

void Token::generateRandom(unsigned char* buffer, const CK_ULONG& length) {
    Log::begin("Token::generateRandom");
    SystemRandom::fill(buffer, length);
    Log::end("Token::generateRandom");
}

void Token::seedRandom(const unsigned char* seed, CK_ULONG length) {
    Log::begin("Token::seedRandom");
    // The temporary copy lives until the end of this full expression, so the array stays valid
    // throughout the call.
    core::Util::MixRandom(*WipeOnRelease::copyOf(seed, length));
    Log::end("Token::seedRandom");
}

void Token::getMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) const {
    // The temporary returned by profile() keeps the profile alive for the length of the call, here
    // and in the two methods below.
    profile()->getMechanismList(pMechanismList, pulCount);
}

void Token::getMechanismInfo(const CK_MECHANISM_TYPE& type, CK_MECHANISM_INFO_PTR pInfo) const {
    profile()->getMechanismInfo(type, pInfo);
}

// Has no return value, so a refusal can reach the caller only as an exception.
void Token::isValidMechanism(const CK_MECHANISM_TYPE& type, const CK_FLAGS& flags) const {
    profile()->isValidMechanism(type, flags);
}

// setTokenInfo() asks the slot about this identifier, so a new value counts from its next run.
void Token::SetSlotID(CK_SLOT_ID slotId) { slotId_ = slotId; }

// Like setPIN() and initToken() below, refuses before looking at its arguments, so null pointers
// make no difference.
void Token::initPIN(const core::u1Array* /*soPin*/, const core::u1Array* /*userPin*/) {
    throw Pkcs11Exception(CKR_FUNCTION_NOT_SUPPORTED);
}

void Token::setPIN(const core::u1Array* /*oldPin*/, const core::u1Array* /*newPin*/) {
    throw Pkcs11Exception(CKR_FUNCTION_NOT_SUPPORTED);
}

void Token::initToken(const core::u1Array* /*pin*/, const core::u1Array* /*label*/) {
    throw Pkcs11Exception(CKR_FUNCTION_NOT_SUPPORTED);
}

CK_RV Token::checkException(const DeviceException& exception) {
    // Built once, on the first call. The 64-bit keys keep codes such as 0x80100001 positive; in a
    // signed 32-bit type they would be negative.
    static const std::map<std::int64_t, CK_RV> returnValues = {
        {0x80100001, CKR_FUNCTION_FAILED},     // SCARD_F_INTERNAL_ERROR
        {0x8010001F, CKR_FUNCTION_FAILED},     // SCARD_E_UNEXPECTED
        {0x80100002, CKR_FUNCTION_CANCELED},   // SCARD_E_CANCELLED
        {0x8010000A, CKR_FUNCTION_CANCELED},   // SCARD_E_TIMEOUT
        {0x8010006E, CKR_FUNCTION_CANCELED},   // SCARD_W_CANCELLED_BY_USER
        {0x80100004, CKR_ARGUMENTS_BAD},       // SCARD_E_INVALID_PARAMETER
        {0x80100006, CKR_DEVICE_MEMORY},       // SCARD_E_NO_MEMORY
        {0x80100023, CKR_DEVICE_MEMORY},       // SCARD_E_DIR_NOT_FOUND
        {0x80100024, CKR_DEVICE_MEMORY},       // SCARD_E_FILE_NOT_FOUND
        {0x80100027, CKR_DEVICE_MEMORY},       // SCARD_E_NO_ACCESS
        {0x8010002D, CKR_DEVICE_MEMORY},       // SCARD_E_CERTIFICATE_UNAVAILABLE
        {0x8010000C, CKR_DEVICE_REMOVED},      // SCARD_E_NO_SMARTCARD
        {0x8010002A, CKR_PIN_INVALID},         // SCARD_E_INVALID_CHV
        {0x8010006B, CKR_PIN_INCORRECT},       // SCARD_W_WRONG_CHV
        {0x8010006C, CKR_PIN_LOCKED},          // SCARD_W_CHV_BLOCKED
        {0x8010006F, CKR_USER_NOT_LOGGED_IN},  // SCARD_W_CARD_NOT_AUTHENTICATED
    };
    const auto found = returnValues.find(exception.getError());
    // A code missing from the table becomes CKR_GENERAL_ERROR, so each device error yields some
    // failure code and never CKR_OK.
    return found != returnValues.end() ? found->second : CKR_GENERAL_ERROR;
}

}  // namespace pkcs11
