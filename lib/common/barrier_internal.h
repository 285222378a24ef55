// Test seam of the worker count (not installed).
#ifndef ZB_BARRIER_INTERNAL_H
#define ZB_BARRIER_INTERNAL_H

namespace zb {

// Where GetNumWorkers reads the number of processors online; nullptr
// restores sysconf(_SC_NPROCESSORS_ONLN).
using ProcessorCountSource = long (*)();
void SetProcessorCountSource(ProcessorCountSource source);

}  // namespace zb

#endif
