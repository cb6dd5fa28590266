// Signatures answered, refused and interrupted through the server: nothing a waiting signature
// uses is freed under it, and every request client is released.

#include "RemoteSignatureCases.h"
