// One zlib stream (header 78 01: deflate's fastest level) made from blocks of data that are
// deflated on several cores at once and joined: every block but the last ends on a byte boundary
// with a sync flush, starts from the previous block's tail as its dictionary, and the Adler-32
// checksums of the blocks are combined into the one trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/error.hpp"

namespace pimo_capture_core::image::parallel_zlib {

// The uncompressed data, in blocks that can be produced independently and in any order.
class BlockSource {
  public:
    virtual ~BlockSource() = default;
    virtual std::size_t block_count() const = 0;
    // Replaces `out` with the bytes of block `index`.
    virtual void write_block(std::size_t index, std::vector<std::uint8_t>& out) const = 0;
    // Replaces `out` with bytes that end where block `index` ends: at least its last `wanted`
    // bytes when the block has that many, fewer only when the block is shorter.
    virtual void write_block_tail(std::size_t index, std::size_t wanted,
                                  std::vector<std::uint8_t>& out) const = 0;
};

struct Options {
    // Threads that may deflate at once, the caller's included; 0 means one per core.
    unsigned max_threads = 0;
};

struct Compressed {
    // Threads that deflated, the caller's included.
    unsigned threads_used = 1;
    // The CRC-32 of the stream's bytes, for containers that check them (PNG chunks).
    std::uint32_t stream_crc = 0;
};

// Appends the zlib stream of every block in order to `out`, or fails with `Error::Encoding` and
// zlib's message (`out` then holds a partial stream).
Result<Compressed> compress(const BlockSource& source, std::vector<std::uint8_t>& out,
                            Options options = {});

}  // namespace pimo_capture_core::image::parallel_zlib
