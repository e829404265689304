/*
 * Pins glibc's mmap threshold at the header's fixed size and logs a warning when the allocator
 * refuses.
 */
#include "app/src/heap.hpp"

#include <malloc.h>

#include "core/src/log.hpp"

namespace pimo_capture_lib::heap {

void return_large_blocks() {
    // `mallopt` answers 1 for success and 0 for an error, the reverse of most C calls.
    if (mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) != 1)
        pimo_capture_core::log::warn("pimo_capture_lib::heap",
                                     "the heap kept its own mapping threshold");
}

}  // namespace pimo_capture_lib::heap
