// Signatures cancelled and completed while other threads close, finalise and refresh, without a
// data race.

#include "SignatureInFlightCases.h"
