#include "process_memory.hpp"

// Included wherever it exists, since what names the C library (__GLIBC__) comes with its headers.
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace norv_profile::cli {

/* glibc grows a thread's heap by what each allocation lacks and gives back what is free at its
 * top: a query on every core of W(1472, 2048) spent about a quarter of its CPU time on the
 * kernel's lock of the process's mappings, which each growth takes for writing while every page
 * fault waits (docs/performance.md, "The tool's allocator"). Blocks below 32 MB, the most glibc
 * allows, come from the heaps rather than from mappings of their own: setting any of these fixes
 * glibc's threshold for those, at 128 kB unless set. */
void take_memory_in_large_steps() {
#if defined(__GLIBC__)
  // Called before the command starts any thread, so that no allocation runs beside the settings.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, -1);
  // NOLINTEND(concurrency-mt-unsafe)
#endif
}

}  // namespace norv_profile::cli
