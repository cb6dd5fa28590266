#include "CompareCases.h"
