#include "core/secure_wipe.h"

#include <string.h>

void secure_wipe(void* p, std::size_t len) {
    // Unlike memset, explicit_bzero is never removed as a dead store.
    explicit_bzero(p, len);
}
