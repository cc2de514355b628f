#pragma once

// Says on stderr, in the window's language, what the transport finds: a
// controller that cannot be opened (the window shows it too), or that the
// device list cannot be read or watched. For as long as the program runs.
void sayTransportNoticesOnStderr();
