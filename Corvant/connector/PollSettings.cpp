/*
 * Passes the stop check along, so a stopping connector cuts the pause short.
 */
#include "Corvant/connector/PollSettings.h"

void PollSettings::sleep(std::chrono::milliseconds pause) const { clock->pause(pause, stopping); }
