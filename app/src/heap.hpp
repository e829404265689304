// How the process heap treats large blocks: frozen frames, their conversions and encoded pictures
// each get a mapping of their own, so what a capture took goes back to the system when it ends.
#pragma once

namespace pimo_capture_lib::heap {

// Blocks of this size or more are mapped apart from the heap and unmapped when freed.
inline constexpr int kOwnMappingBytes = 1 << 20;

// Fixes the heap's mapping threshold at `kOwnMappingBytes`. Left alone, glibc raises the threshold
// to the size of each large block freed, up to 32 MiB: a 4K frame (33,177,600 bytes) freed once
// would send every later one into the heap, which keeps it after the capture. Call once, early.
void return_large_blocks();

}  // namespace pimo_capture_lib::heap
