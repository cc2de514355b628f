#pragma once

#include <algorithm>
#include <chrono>

// The shortest of `repeats` runs of body, in seconds.
template <typename Body>
double bestSeconds(int repeats, Body&& body)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int r = 0; r < repeats; ++r)
    {
        const auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Round-trip figures of the update path; prints its own lines.
bool runRoundTripBenchmarks();
