/*
 * Ties the card in one reader to its tokens, to the sessions opened on them and to a queue of slot
 * events. Each token sits under a slot identifier: the first takes the slot's own, a further one
 * gets a fresh identifier. Calls arrive with a slot identifier or a session handle; a handle leads
 * to its session, the session to its slot identifier, and that to the token. The token keeps the
 * login role, and the slot copies it into the states of the token's sessions. Tokens, sessions and
 * events have a lock each, and sessions are closed only after the session lock is released.
 */
#include "P11/token/Slot.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cctype>
#include <string>
#include <utility>

#include "P11/objects/WipeOnRelease.h"
#include "P11/profile/BlankPadded.h"
#include "P11/profile/ProfileTavrel.h"
#include "P11/token/Pkcs11CommonDefinitions.h"
#include "P11/trace/Log.h"

namespace pkcs11 {

namespace {

// The text without its trailing white space.
std::string rtrim(std::string text) {
    // The reverse search stops at the last character that is not white space, and base() is the
    // position just after it: "Reader  " is cut at index 6. Text of white space only is emptied.
    // The unsigned char matters, as isspace is undefined for negative values.
    const auto last =
        std::find_if(text.rbegin(), text.rend(), [](unsigned char c) { return !std::isspace(c); });
    text.erase(last.base(), text.end());
    return text;
}

}  // namespace

// One counter serves all slots, so a session handle does not recur in another slot before the
// counter wraps.
std::atomic<CK_SESSION_HANDLE> Slot::s_ucSessionIndex{0};

// The later initialisers read device_, slotName_ and slotIdManager_ rather than the moved-from
// parameters, so those members must be declared ahead of the ones that use them.
Slot::Slot(std::shared_ptr<Device> device, std::shared_ptr<SlotIdManager> slotIdManager,
           boost::mutex& slotMutex)
    : device_(std::move(device)),
      slotName_(device_->getReaderName()),
      slotInfo_(std::make_shared<SlotInfo>(slotName_, "Halvenor S.A.", true, true)),
      slotIdManager_(std::move(slotIdManager)),
      slotMutex_(slotMutex),
      slotId_(slotIdManager_->getNextFreeId()) {}

Slot::~Slot() {
    try {
        deleteTokens();
        // deleteTokens gives back only the identifiers of further tokens. The slot keeps its own
        // while it has no token, so that one is returned here.
        slotIdManager_->releaseId(slotId_);
    } catch (...) {
        // A slot goes whatever happens on the way.
    }
}

void Slot::refreshSlot() {
    // Test and insertion share one hold of slotMutex_, so two threads refreshing the slot cannot
    // both add a token. The mutex is not recursive: a caller must not hold it already.
    // tokensMutex_ is taken inside it, which sets the order of the two.
    const boost::lock_guard<boost::mutex> lock(slotMutex_);
    if (hasToken() || !isCardPresent()) {
        return;
    }
    const LogSilence silence;
    auto profile = std::make_unique<ProfileTavrel>(*device_->getCardData());
    addToken(std::make_shared<Token>(this, device_, std::move(profile)));
}

void Slot::addToken(const std::shared_ptr<Token>& token) {
    CK_SLOT_ID slotID = slotId_;
    {
        // The identifier is chosen and set before the token can be found in the map. In a slot
        // with identifier 1, the first token gets 1 and a second one whatever the manager hands
        // out next. The event follows once the lock is released.
        const std::lock_guard<std::mutex> lock(tokensMutex_);
        if (!tokens_.empty()) {
            slotID = slotIdManager_->getNextFreeId();
        }
        token->SetSlotID(slotID);
        tokens_[slotID] = token;
    }
    setSlotChanged(slotID);
}

void Slot::deleteTokens() {
    std::map<CK_SLOT_ID, std::shared_ptr<Token>> deleted;
    {
        // Swapping the map out makes the tokens unfindable at once and lets them be destroyed
        // without the lock. Until its session is closed below, a call that requires the token gets
        // CKR_TOKEN_NOT_PRESENT; afterwards its handle is invalid.
        const std::lock_guard<std::mutex> lock(tokensMutex_);
        deleted.swap(tokens_);
    }
    if (deleted.empty()) {
        return;
    }
    for (const auto& entry : deleted) {
        setEvent(entry.first);
        // This closes the sessions of the whole slot, not just those of this token, so later
        // rounds find only sessions opened meanwhile.
        closeAllSessions();
        if (entry.first != slotId_) {
            slotIdManager_->releaseId(entry.first);
        }
    }
    deleted.clear();
    // The slot's own identifier is reported even if no token had it. When its event is still
    // queued from the loop, setEvent adds no second one.
    setEvent(slotId_);
}

void Slot::finalize() {
    Log::begin("Slot::finalize");
    finalized_ = true;
    try {
        // Closing the sessions first cancels a signature in flight before the device saves its
        // cache.
        closeAllSessions();
        if (device_) {
            device_->saveCache();
        }
        // Declared before the lock, so the tokens are destroyed after the lock is released.
        std::map<CK_SLOT_ID, std::shared_ptr<Token>> dropped;
        const std::lock_guard<std::mutex> lock(tokensMutex_);
        dropped.swap(tokens_);
    } catch (...) {
        // Finalisation goes on with the next slot.
    }
    Log::end("Slot::finalize");
}

std::shared_ptr<Token> Slot::getToken(CK_SLOT_ID slotID) const {
    const std::lock_guard<std::mutex> lock(tokensMutex_);
    const auto found = tokens_.find(slotID);
    return found != tokens_.end() ? found->second : nullptr;
}

// An unknown session throws CKR_SESSION_HANDLE_INVALID, but a missing token comes back as null.
// Callers test for it, while requireTokenFromSession throws instead.
std::shared_ptr<Token> Slot::getTokenFromSession(CK_SESSION_HANDLE hSession) const {
    return getToken(getSession(hSession)->getSlotID());
}

bool Slot::hasToken() const {
    const std::lock_guard<std::mutex> lock(tokensMutex_);
    return !tokens_.empty();
}

std::shared_ptr<Token> Slot::requireTokenFromSession(CK_SESSION_HANDLE hSession) const {
    return requireToken(getSession(hSession)->getSlotID());
}

std::shared_ptr<Token> Slot::requireToken(CK_SLOT_ID slotID) const {
    std::shared_ptr<Token> token = getToken(slotID);
    if (!token) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    return token;
}

CK_SLOT_ID Slot::getSlotId() const { return slotId_; }

const hv::util::string::String& Slot::getSlotName() const { return slotName_; }

hv::util::string::String Slot::getReaderName() const {
    try {
        return device_->getReaderName();
    } catch (...) {
        return readerName_;
    }
}

const std::shared_ptr<Device>& Slot::getDevice() const { return device_; }

bool Slot::holdsCardOf(const Device& device) const { return device_ && device_->isSameCard(device); }

bool Slot::isCardPresent() const { return device_ && device_->isSmartCardPresent(); }

bool Slot::isTokenInserted() const { return tokenInserted_; }

bool Slot::tokenPresent(CK_SLOT_ID slotID) const { return getToken(slotID) && isCardPresent(); }

bool Slot::isBaseSlotId(CK_SLOT_ID slotID) const { return slotID == slotId_; }

// The slot's own identifier belongs to it even while no token is there.
bool Slot::containsSlotId(CK_SLOT_ID slotID) const { return slotID == slotId_ || getToken(slotID); }

std::vector<CK_SLOT_ID> Slot::getSubslots(bool tokenPresent) const {
    std::vector<CK_SLOT_ID> slotIDs;
    {
        const std::lock_guard<std::mutex> lock(tokensMutex_);
        for (const auto& entry : tokens_) {
            slotIDs.push_back(entry.first);
        }
    }
    // Without a token the slot still shows up under its own identifier, unless the caller wants
    // only slots with a token.
    if (slotIDs.empty() && !tokenPresent) {
        slotIDs.push_back(slotId_);
    }
    return slotIDs;
}

// A slot without a token counts as one whatever the argument, just as getSubslots(false) lists its
// own identifier.
std::size_t Slot::getNumberOfSubslots(bool /*tokenPresent*/) const {
    const std::lock_guard<std::mutex> lock(tokensMutex_);
    return std::max<std::size_t>(tokens_.size(), 1);
}

void Slot::getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) const {
    if (pInfo == nullptr) {
        return;
    }
    slotInfo_->toSlotInfo(*pInfo);
    // The padding is trimmed first so that the number follows the name directly: "Reader" and
    // identifier 3 give "Reader 3". This keeps several tokens in one reader apart.
    copyBlankPadded(pInfo->slotDescription,
                    rtrim(slotInfo_->getSlotDescription()) + " " + std::to_string(slotID));
    // A card in the reader is enough for the flag, even before refreshSlot has built a token for
    // it.
    if (tokenPresent(slotID) || isCardPresent()) {
        pInfo->flags |= CKF_TOKEN_PRESENT;
    } else {
        pInfo->flags &= ~CKF_TOKEN_PRESENT;
    }
}

void Slot::setEvent(CK_SLOT_ID slotID) {
    const std::lock_guard<std::mutex> lock(eventsMutex_);
    // An identifier is queued once until it is fetched, so several changes of a slot in between
    // arrive as one event.
    if (std::find(events_.begin(), events_.end(), slotID) == events_.end()) {
        events_.push_back(slotID);
    }
}

void Slot::setSlotChanged(CK_SLOT_ID slotID) { setEvent(slotID); }

CK_SLOT_ID Slot::getEvent() { return firstChangedSlot(true); }

// Events leave in the order they came. With remove false the oldest stays queued; an empty queue
// gives invalidSlotId.
CK_SLOT_ID Slot::firstChangedSlot(bool remove) {
    const std::lock_guard<std::mutex> lock(eventsMutex_);
    if (events_.empty()) {
        return Pkcs11CommonDefinitions::invalidSlotId;
    }
    const CK_SLOT_ID oldest = events_.front();
    if (remove) {
        events_.erase(events_.begin());
    }
    return oldest;
}

void Slot::openSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR /*pApplication*/, CK_NOTIFY /*Notify*/,
                       CK_SESSION_HANDLE_PTR phSession) {
    const std::shared_ptr<Token> token = requireToken(slotID);
    const bool readWrite = (flags & CKF_RW_SESSION) != 0;
    // Tested before the session is made, because the Session constructor would refuse the same
    // case with a different code, CKR_SESSION_READ_ONLY.
    if (token->getLoggedRole() == CKU_SO && !readWrite) {
        throw Pkcs11Exception(CKR_SESSION_READ_WRITE_SO_EXISTS);
    }
    const CK_SESSION_HANDLE hSession = addSession(slotID, readWrite);
    if (isAuthenticated(slotID)) {
        updateAllSessionsState(*token);
    }
    *phSession = hSession;
}

CK_SESSION_HANDLE Slot::addSession(CK_SLOT_ID slotID, bool readWrite) {
    CK_SESSION_HANDLE hSession = 0;
    // After the counter wraps, a handle may still belong to a session left open here, so such
    // handles are skipped.
    do {
        hSession = computeSessionHandle(slotID, readWrite);
    } while (isSessionOwner(hSession));
    // The constructor calls back into the slot for the role and takes tokensMutex_, so the session
    // is built before sessionsMutex_ is held. If it throws, nothing has been listed.
    auto session = std::make_shared<Session>(this, slotID, hSession, readWrite);
    const std::lock_guard<std::mutex> lock(sessionsMutex_);
    sessions_.emplace(hSession, std::move(session));
    return hSession;
}

CK_SESSION_HANDLE Slot::computeSessionHandle(CK_SLOT_ID /*slotID*/, bool /*readWrite*/) {
    if (!device_) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    // Zero is CK_INVALID_HANDLE in PKCS #11 and must not name a session.
    CK_SESSION_HANDLE hSession = ++s_ucSessionIndex;
    while (hSession == 0) {  // after the counter wraps
        hSession = ++s_ucSessionIndex;
    }
    return hSession;
}

void Slot::closeSession(CK_SESSION_HANDLE hSession) {
    if (!getTokenFromSession(hSession)) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    std::shared_ptr<Session> closed;
    {
        const std::lock_guard<std::mutex> lock(sessionsMutex_);
        const auto found = sessions_.find(hSession);
        // Another thread may have closed the session since the look-up above; then nothing is left
        // to do. Otherwise the reference is moved out, so that close runs without the slot's
        // session lock.
        if (found != sessions_.end()) {
            closed = std::move(found->second);
            sessions_.erase(found);
        }
    }
    if (closed) {
        closed->close();
    }
}

void Slot::closeAllSessions() {
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> closed;
    {
        const std::lock_guard<std::mutex> lock(sessionsMutex_);
        closed.swap(sessions_);
    }
    for (const auto& entry : closed) {
        entry.second->close();
    }
}

std::shared_ptr<Session> Slot::getSession(CK_SESSION_HANDLE hSession) const {
    const std::lock_guard<std::mutex> lock(sessionsMutex_);
    const auto found = sessions_.find(hSession);
    if (found == sessions_.end()) {
        throw Pkcs11Exception(CKR_SESSION_HANDLE_INVALID);
    }
    return found->second;
}

bool Slot::isSessionOwner(CK_SESSION_HANDLE hSession) const {
    const std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessions_.count(hSession) != 0;
}

// A copy of the list, so that callers can walk it and call into sessions or look up tokens without
// holding sessionsMutex_. A session closed meanwhile stays valid through its reference.
std::vector<std::shared_ptr<Session>> Slot::sessions() const {
    std::vector<std::shared_ptr<Session>> open;
    const std::lock_guard<std::mutex> lock(sessionsMutex_);
    for (const auto& entry : sessions_) {
        open.push_back(entry.second);
    }
    return open;
}

void Slot::getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) const {
    const std::shared_ptr<Session> session = getSession(hSession);
    const std::shared_ptr<Token> token = getToken(session->getSlotID());
    if (token && token->getLoggedRole() == CKU_USER) {
        updateAllSessionsState(*token);
    }
    pInfo->slotID = session->getSlotID();
    // getState asks for the role again; once the token is gone the role is noRole, and the session
    // reports a public state.
    pInfo->state = session->getState();
    pInfo->flags = session->getFlags();
    pInfo->ulDeviceError = 0;
}

bool Slot::hasReadOnlySession() const {
    const auto open = sessions();
    return std::any_of(open.begin(), open.end(), [](const auto& session) { return !session->isReadWrite(); });
}

CK_ULONG Slot::getSessionsCount() const {
    const std::lock_guard<std::mutex> lock(sessionsMutex_);
    return sessions_.size();
}

void Slot::login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    const std::shared_ptr<Token> token = getToken(getSession(hSession)->getSlotID());
    if (!token || !device_) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    // Refused before the PIN reaches the token: a read-only session has no state for the security
    // officer, and updateState would throw after the role had been set.
    if (userType == CKU_SO && hasReadOnlySession()) {
        throw Pkcs11Exception(CKR_SESSION_READ_ONLY_EXISTS);
    }
    // The application's PIN copied for the token, wiped when the login ends.
    const std::shared_ptr<const core::u1Array> pin = WipeOnRelease::copyOf(pPin, ulPinLen);
    try {
        // A context-specific login presents the PIN again for the role already logged in and
        // leaves that role as it is, so it needs an earlier login.
        if (userType == CKU_CONTEXT_SPECIFIC) {
            const CK_ULONG role = token->getLoggedRole();
            if (role == Pkcs11CommonDefinitions::noRole) {
                throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
            }
            token->login(role, pin.get());
        } else {
            token->login(userType, pin.get());
            // Reached only when the token accepted the login without throwing; a failed one leaves
            // the earlier role in place.
            token->setLoggedRole(userType);
        }
    } catch (const Pkcs11Exception&) {
        throw;
    } catch (...) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_RECOGNIZED);
    }
    updateAllSessionsState(*token);
}

void Slot::logout(CK_SESSION_HANDLE hSession) {
    const std::shared_ptr<Token> token = getTokenFromSession(hSession);
    if (!token || !device_) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    token->logout();
    token->setLoggedRole(Pkcs11CommonDefinitions::noRole);
    updateAllSessionsState(*token);
}

// Despite being const, a positive answer also refreshes the states of the token's sessions. A
// logged-in security officer gives false.
bool Slot::isAuthenticated(CK_SLOT_ID slotID) const {
    const std::shared_ptr<Token> token = getToken(slotID);
    if (!token || token->getLoggedRole() != CKU_USER) {
        return false;
    }
    updateAllSessionsState(*token);
    return true;
}

bool Slot::administratorIsAuthenticated(CK_SLOT_ID slotID) const { return getUserType(slotID) == CKU_SO; }

CK_ULONG Slot::getUserType(CK_SLOT_ID slotID) const {
    const std::shared_ptr<Token> token = getToken(slotID);
    return token ? token->getLoggedRole() : Pkcs11CommonDefinitions::noRole;
}

void Slot::updateAllSessionsState(const Token& token) const {
    const CK_ULONG role = token.getLoggedRole();
    for (const std::shared_ptr<Session>& session : sessions()) {
        // Compares the token itself, so a login on one token leaves sessions on the slot's other
        // tokens alone. A token already taken out of the map matches no session.
        if (getToken(session->getSlotID()).get() == &token) {
            Log::log("Slot::updateAllSessionState to role: [%02x]", Log::low32(role));
            session->updateState(role);
        }
    }
}

void Slot::checkAccessException(const Pkcs11Exception& exception, const Token& token) const {
    if (exception.getError() == CKR_USER_NOT_LOGGED_IN) {
        updateAllSessionsState(token);
    }
}

void Slot::getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                            CK_ULONG_PTR pulCount) const {
    // The temporary reference keeps the token alive until the call returns, even if the card is
    // removed meanwhile.
    requireToken(slotID)->getMechanismList(pMechanismList, pulCount);
}

void Slot::getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) const {
    requireToken(slotID)->getMechanismInfo(type, pInfo);
}

void Slot::findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    const std::shared_ptr<Session> session = getSession(hSession);
    if (session->isSearchActive()) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    // Built before the session is touched, so a throw from the Template constructor leaves no
    // search active. A count of zero gives a null template, which matches every object.
    std::unique_ptr<Template> searchTemplate;
    if (ulCount > 0) {
        searchTemplate = std::make_unique<Template>(pTemplate, ulCount);
    }
    session->removeSearchTemplate();
    session->setSearchTemplate(std::move(searchTemplate));
    requireToken(session->getSlotID())->findObjectsInit(session.get());
}

void Slot::findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                       CK_ULONG_PTR pulObjectCount) {
    const std::shared_ptr<Session> session = getSession(hSession);
    if (!session->isSearchActive()) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    *pulObjectCount = 0;
    const std::shared_ptr<Token> token = requireToken(session->getSlotID());
    // The token's objects come first and the session's continue the same array. With room for 10
    // and 4 handles from the token, the session's step starts at count 4 with the maximum still
    // 10.
    tokenCall(*token, [&] { token->findObjects(session.get(), phObject, ulMaxObjectCount, pulObjectCount); });
    session->findObjects(phObject, ulMaxObjectCount, pulObjectCount);
}

void Slot::findObjectsFinal(CK_SESSION_HANDLE hSession) {
    const std::shared_ptr<Session> session = getSession(hSession);
    if (!session->isSearchActive()) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    session->removeSearchTemplate();
}

void Slot::getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount) {
    const std::shared_ptr<Session> session = getSession(hSession);
    const std::shared_ptr<Token> token = requireToken(session->getSlotID());
    tokenCall(*token, [&] {
        // The handle alone tells where the object lives. The session checks access to its own
        // private objects.
        if (Token::isToken(hObject)) {
            token->getAttributeValue(hObject, pTemplate, ulCount);
        } else {
            session->getAttributeValue(hObject, pTemplate, ulCount);
        }
    });
}

void Slot::setAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                             CK_ULONG ulCount) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const std::shared_ptr<Session> session = getSession(hSession);
    tokenCall(*token, [&] {
        if (!Token::isToken(hObject)) {
            session->setAttributeValue(hObject, pTemplate, ulCount);
        } else if (!session->isReadWrite()) {
            throw Pkcs11Exception(CKR_SESSION_READ_ONLY);
        } else {
            token->setAttributeValue(hObject, pTemplate, ulCount);
        }
    });
}

}  // namespace pkcs11
