#include "core/secure_wipe.h"

void secure_wipe(void* p, std::size_t len)
{
    // Stores through a volatile pointer count as observable, so they survive dead-store elimination.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < len; ++i) {
        bytes[i] = 0;
    }
}
