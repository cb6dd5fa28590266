/*
 * Each call works the answer out afresh, comparing System's millisecond clock with the time taken
 * at construction plus the period.
 */
#include "hvutil/SimpleTimer.h"

#include "hvutil/System.h"

namespace hv::util::time {

SimpleTimer::SimpleTimer(std::uint64_t periodMilliseconds)
    : start_(system::System::getSysMils()), period_(periodMilliseconds) {}

bool SimpleTimer::elapsed() const { return system::System::getSysMils() >= start_ + period_; }

std::uint64_t SimpleTimer::getIterations() const { return iterations_; }

}  // namespace hv::util::time
