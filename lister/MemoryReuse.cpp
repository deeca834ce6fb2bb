#include "lister/MemoryReuse.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace eplist {

void ReuseFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest that glibc takes
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace eplist
