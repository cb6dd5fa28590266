#include "RemoteSignatureCases.h"
