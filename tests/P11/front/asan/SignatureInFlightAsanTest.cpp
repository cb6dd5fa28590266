// Signatures cancelled and completed while other threads close, finalise and refresh: nothing the
// waiting signature uses is freed under it.

#include "SignatureInFlightCases.h"
