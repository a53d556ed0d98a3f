#include "memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void keepFreedMemory() {
#if defined(__GLIBC__)
    // Pictures are decoded on pool threads, in those threads' arenas, and freed on the GUI thread
    // when the picture cache lets them go. glibc returns a freed block at the top of an arena to
    // the system at once (madvise), and that call, with the TLB shoot-downs it brings, took the
    // GUI thread 0.5 to 4 ms per picture while the list scrolled. Up to 64 MiB of free memory
    // stays in the process instead: about what the picture cache holds.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace platform
