#include "Bench.h"

bool runRoundTripBenchmarks() { return true; }
