#pragma once

#include <vector>

#include "P11/trace/Log.h"
#include "core/Util.h"

namespace pkcs11 {

// A CK_BBOOL attribute of a key class and the name the dump gives it. A class lists its flags in
// member order, the order in which they are copied, serialised and dumped.
template <class Key>
struct KeyFlag {
    CK_BBOOL Key::*member;
    const char* name;
};

template <class Key, class Flags>
void copyKeyFlags(const Flags& flags, Key& to, const Key& from) {
    for (const KeyFlag<Key>& flag : flags) to.*flag.member = from.*flag.member;
}

template <class Key, class Flags>
void serializeKeyFlags(const Flags& flags, const Key& key, std::vector<core::u1>& to) {
    for (const KeyFlag<Key>& flag : flags) core::Util::BBoolToVector(&to, key.*flag.member);
}

template <class Key, class Flags>
void deserializeKeyFlags(const Flags& flags, Key& key, const std::vector<core::u1>& from,
                         CK_ULONG& position) {
    for (const KeyFlag<Key>& flag : flags) key.*flag.member = core::Util::BBoolFromVector(from, &position);
}

template <class Key, class Flags>
void dumpKeyFlags(const Flags& flags, const Key& key) {
    for (const KeyFlag<Key>& flag : flags)
        Log::log("%s: %ld", flag.name, static_cast<long>(key.*flag.member));
}

}  // namespace pkcs11
