// file_checks.h: -I and -v, the input files examined instead of read.
#ifndef ZEMBRA_FILE_CHECKS_H
#define ZEMBRA_FILE_CHECKS_H

#include "input.h"

namespace zembra {

// Exit status of zembra when some input could not be read.
constexpr int kExitInput = 2;

// RunInfo prints the header and statistics of every input file (-I).
// Returns the exit status.
int RunInfo(InputFiles &input);

// RunVerify checks every input file block by block (-v); `verbose` lists
// every block. Returns the exit status.
int RunVerify(InputFiles &input, int verbose);

}  // namespace zembra

#endif
