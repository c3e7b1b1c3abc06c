// The real waits left in the tiers that run a real broker or the real
// service, named after the window they wait out and with their margin.
#pragma once

#include <chrono>

#include "app/timings.h"

namespace qzv::testing {

// Past the service's grace after connecting, in which state changes fire
// nothing; the margin covers a loaded machine or an emulator.
inline constexpr std::chrono::milliseconds kPastConnectGuard = app::Timings{}.connectGuard + std::chrono::seconds(1);

}  // namespace qzv::testing
