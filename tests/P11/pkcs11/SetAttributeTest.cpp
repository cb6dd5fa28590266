#include "SetAttributeCases.h"
