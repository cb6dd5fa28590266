#include "core/secure_wipe.h"

#include <string.h>

void secure_wipe(void* p, std::size_t len) {
    // An empty buffer may have no address at all, which explicit_bzero must not be given.
    if (len == 0) return;
    // Unlike memset, explicit_bzero is never removed as a dead store.
    explicit_bzero(p, len);
}
