/*
 * Keeps a mutex-guarded list of handler calls as text, which tests read back through calls and
 * count while connector threads may still be adding to it. Two handlers first run an optional
 * hook, through which a test can act or block in the middle of a call.
 */
#include "RecordingHandlers.h"

#include "Corvant/connector/TavrelSubsystem.h"

namespace subsystemtest {

std::vector<std::string> RecordingHandlers::calls() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

std::size_t RecordingHandlers::count(const std::string& handler) const {
    std::size_t n = 0;
    // Works on the copy that calls returns and must not hold the mutex itself, since calls locks
    // it. The space after the name keeps a handler whose name merely begins the same from being
    // counted.
    for (const auto& call : calls())
        if (call.compare(0, handler.size() + 1, handler + " ") == 0) ++n;
    return n;
}

void RecordingHandlers::clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

void RecordingHandlers::record(const std::string& call) {
    const std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(call);
}

void RecordingHandlers::refreshQuilloraInfo(TavrelSubsystem& connector) {
    // The hook runs without the lock, so other threads can record while it blocks, and this call
    // shows up only once the hook has returned.
    if (duringRefresh) duringRefresh();
    record("refreshQuilloraInfo " + connector.getRepoPath());
}

void RecordingHandlers::markCardForCheck(TavrelSubsystem&, const std::string& cardPath, const std::string&) {
    record("markCardForCheck " + cardPath);
}

void RecordingHandlers::checkAccount(TavrelSubsystem&, const std::string& cardPath, const json&) {
    record("checkAccount " + cardPath);
}

void RecordingHandlers::processTransaction(TavrelSubsystem&, const std::string& subject,
                                           const std::string& operation, const json& card,
                                           const json& transaction) {
    if (duringTransaction) duringTransaction();
    // The at calls throw if the card has no provider or the transaction no state, so both must be
    // present.
    record("processTransaction " + subject + " " + operation + " " + card.at("provider").get<std::string>() +
           " " + transaction.at("state").get<std::string>());
}

void RecordingHandlers::checkAfterTransaction(TavrelSubsystem&, const std::string& cardPath) {
    record("checkAfterTransaction " + cardPath);
}

}  // namespace subsystemtest
