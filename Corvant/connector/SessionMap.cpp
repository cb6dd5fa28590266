/*
 * Looks sessions up by the pair of provider and authorisation, with each method holding the mutex
 * for its single map access.
 */
#include "Corvant/connector/SessionMap.h"

std::optional<std::string> SessionMap::find(const std::string& provider,
                                            const std::string& authorization) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = sessions.find({provider, authorization});
    if (found == sessions.end()) return std::nullopt;
    // The id is copied while the lock is held, so the caller's value survives a later store or
    // forget.
    return found->second;
}

void SessionMap::store(const std::string& provider, const std::string& authorization,
                       const std::string& sessionId) {
    const std::lock_guard<std::mutex> lock(mutex);
    sessions[{provider, authorization}] = sessionId;
}

void SessionMap::forget(const std::string& provider, const std::string& authorization) {
    const std::lock_guard<std::mutex> lock(mutex);
    sessions.erase({provider, authorization});
}
