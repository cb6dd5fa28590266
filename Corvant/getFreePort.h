#pragma once

#include <cstdint>
#include <utility>

/// Two distinct free TCP ports on 127.0.0.1, the request port first and the publisher port
/// second. Both are only free at the moment of the probe; they are bound for real later.
/// Raises Poco::ApplicationException when a probe socket cannot be made or bound.
std::pair<std::uint16_t, std::uint16_t> getFreePort();
