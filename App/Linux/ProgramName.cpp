/*
 * Returns glibc's own string, which the caller must not free.
 */
#include "ProgramName.h"

#include <cerrno>

const char* programName() { return program_invocation_short_name; }
