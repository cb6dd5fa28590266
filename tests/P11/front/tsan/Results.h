#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

// Counts results that are not among the expected ones, from any thread; checked after the threads end.
class Results {
public:
    void expect(CK_RV rv, std::initializer_list<CK_RV> allowed) {
        if (std::find(allowed.begin(), allowed.end(), rv) == allowed.end()) {
            ++unexpected;
        }
    }
    std::atomic<int> unexpected{0};
};
