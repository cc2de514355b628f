#pragma once

// Round-trip figures of the update path; prints its own lines.
bool runRoundTripBenchmarks();
