#pragma once
// Page faults taken ahead for a large buffer.
#include <cstddef>

namespace tolvane::memory {

// Faults in the pages of a large buffer that one thread is about to fill from start to end
// (an upload's body, a table's cells), on several cores at once: the filling thread would
// otherwise wait on each page's fault in turn, and on a virtual machine, where a fault may
// wait for the host to find memory, that costs more than the filling itself. Smaller
// buffers, and kernels that cannot populate pages ahead (before Linux 5.14), are left as
// they are.
void prefault(const void* data, std::size_t bytes);

}  // namespace tolvane::memory
