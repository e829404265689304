#include "core/src/image/parallel_zlib.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <zlib.h>

#include "core/src/image/workers.hpp"

namespace pimo_capture_core::image::parallel_zlib {
namespace {

constexpr int kLevel = 1;
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr std::size_t kWindowBytes = std::size_t{1} << kWindowBits;
// zlib counts bytes in 32-bit units; larger spans go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
constexpr std::size_t kMinRoom = std::size_t{1} << 16;

Error zlib_error(const z_stream& stream, int code) {
    return Error::encoding(stream.msg != nullptr ? std::string("zlib: ") + stream.msg
                                                 : "zlib error " + std::to_string(code));
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// A deflate stream that lives as long as one worker and is reset for each block.
class Deflater {
  public:
    // `raw` streams have neither zlib header nor trailer.
    explicit Deflater(bool raw) {
        code_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, raw ? -kWindowBits : kWindowBits,
                             kMemLevel, Z_DEFAULT_STRATEGY);
        ready_ = code_ == Z_OK;
    }
    ~Deflater() {
        if (ready_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    Result<void> status() const {
        if (code_ == Z_OK)
            return {};
        return std::unexpected(zlib_error(stream_, code_));
    }

    Result<void> restart(std::span<const std::uint8_t> dictionary) {
        code_ = deflateReset(&stream_);
        if (code_ == Z_OK && !dictionary.empty()) {
            // Only the last window's worth can be referred to.
            dictionary = dictionary.last(std::min(dictionary.size(), kWindowBytes));
            code_ = deflateSetDictionary(&stream_, dictionary.data(),
                                         static_cast<uInt>(dictionary.size()));
        }
        return status();
    }

    // Deflates `input` and appends what comes out to `out`; `flush` applies after the last byte.
    Result<void> feed(std::span<const std::uint8_t> input, int flush,
                      std::vector<std::uint8_t>& out) {
        std::size_t offset = 0;
        for (;;) {
            const std::size_t piece = std::min(input.size() - offset, kMaxPiece);
            const bool last = offset + piece == input.size();
            const int mode = last ? flush : Z_NO_FLUSH;
            stream_.next_in = const_cast<Bytef*>(input.data() + offset);
            stream_.avail_in = static_cast<uInt>(piece);
            for (;;) {
                // Room for what fast deflate usually makes of the rest of the piece; growing the
                // buffer by the bound instead would clear far more memory than is written.
                const std::size_t used = out.size();
                const std::size_t room = std::max<std::size_t>(kMinRoom, stream_.avail_in / 4);
                if (out.capacity() < used + room)
                    out.reserve(std::max(used + room, out.capacity() + out.capacity() / 2));
                out.resize(used + room);
                stream_.next_out = out.data() + used;
                stream_.avail_out = static_cast<uInt>(room);
                code_ = deflate(&stream_, mode);
                out.resize(used + room - stream_.avail_out);
                if (code_ == Z_STREAM_ERROR)
                    return std::unexpected(zlib_error(stream_, code_));
                // Done with this piece once zlib has taken all of it and had room to spare.
                const bool drained = stream_.avail_in == 0 && stream_.avail_out != 0;
                if (mode == Z_FINISH ? code_ == Z_STREAM_END : drained)
                    break;
            }
            offset += piece;
            if (last) {
                code_ = Z_OK;
                return {};
            }
        }
    }

  private:
    z_stream stream_{};
    int code_ = Z_OK;
    bool ready_ = false;
};

// One thread, one stream: no flushes and no dictionaries needed.
Result<Compressed> compress_in_order(const BlockSource& source, std::vector<std::uint8_t>& out) {
    Deflater deflater(false);
    if (auto ok = deflater.status(); !ok)
        return std::unexpected(ok.error());
    const std::size_t start = out.size();
    std::vector<std::uint8_t> block;
    const std::size_t count = source.block_count();
    for (std::size_t i = 0; i < count; ++i) {
        source.write_block(i, block);
        if (auto ok = deflater.feed(block, i + 1 == count ? Z_FINISH : Z_NO_FLUSH, out); !ok)
            return std::unexpected(ok.error());
    }
    if (count == 0)
        if (auto ok = deflater.feed({}, Z_FINISH, out); !ok)
            return std::unexpected(ok.error());
    return Compressed{.threads_used = 1, .stream_crc = crc_of(std::span(out).subspan(start))};
}

struct DeflatedBlock {
    std::vector<std::uint8_t> bytes;
    std::uint32_t adler = 1;
    std::uint32_t crc = 0;
    std::size_t length = 0;
};

Result<Compressed> compress_in_parallel(const BlockSource& source, unsigned threads,
                                        std::vector<std::uint8_t>& out) {
    const std::size_t count = source.block_count();
    std::vector<DeflatedBlock> blocks(count);
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::optional<Error> failure;  // guarded by failure_lock

    auto work = [&] {
        Deflater deflater(true);
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> dictionary;
        auto fail = [&](const Error& error) {
            const std::lock_guard lock(failure_lock);
            if (!failure)
                failure = error;
            next = count;  // the others stop at their next block
        };
        if (auto ok = deflater.status(); !ok)
            return fail(ok.error());
        for (std::size_t i = next++; i < count; i = next++) {
            dictionary.clear();
            if (i > 0)
                source.write_block_tail(i - 1, kWindowBytes, dictionary);
            source.write_block(i, data);
            auto& block = blocks[i];
            block.length = data.size();
            block.adler = static_cast<std::uint32_t>(adler32_z(1, data.data(), data.size()));
            // Every block but the last ends byte-aligned with an empty stored block, not final.
            const int flush = i + 1 == count ? Z_FINISH : Z_SYNC_FLUSH;
            if (auto ok = deflater.restart(dictionary); !ok)
                return fail(ok.error());
            if (auto ok = deflater.feed(data, flush, block.bytes); !ok)
                return fail(ok.error());
            block.crc = crc_of(block.bytes);
        }
    };
    Compressed result;
    result.threads_used = workers::run(threads, work);
    if (failure)
        return std::unexpected(*failure);

    std::size_t total = 2 + 4;
    for (const auto& block : blocks)
        total += block.bytes.size();
    out.reserve(out.size() + total);
    // CMF 0x78: deflate with a 32 KiB window; FLG 0x01: fastest level, no preset dictionary.
    const std::uint8_t header[2] = {0x78, 0x01};
    out.insert(out.end(), header, header + 2);
    uLong adler = 1;
    uLong crc = crc_of(header);
    for (auto& block : blocks) {
        out.insert(out.end(), block.bytes.begin(), block.bytes.end());
        adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.length));
        crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.bytes.size()));
        std::vector<std::uint8_t>().swap(block.bytes);
    }
    const std::uint8_t trailer[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                     std::uint8_t(adler >> 8), std::uint8_t(adler)};
    out.insert(out.end(), trailer, trailer + 4);
    result.stream_crc =
        static_cast<std::uint32_t>(crc32_combine(crc, crc_of(trailer), sizeof trailer));
    return result;
}

}  // namespace

Result<Compressed> compress(const BlockSource& source, std::vector<std::uint8_t>& out,
                            Options options) {
    const unsigned wanted = options.max_threads != 0 ? options.max_threads : workers::core_count();
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(wanted, source.block_count()));
    if (threads <= 1)
        return compress_in_order(source, out);
    return compress_in_parallel(source, threads, out);
}

}  // namespace pimo_capture_core::image::parallel_zlib
