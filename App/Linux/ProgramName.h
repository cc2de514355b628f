#pragma once

// The name the program was started under (the last part of argv[0]), which
// its messages begin with: "name: what happened".
const char* programName();
