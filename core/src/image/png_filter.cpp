/*
 * Turns rows of RGBA bytes into PNG scanlines, choosing a filter for each row. For a row,
 * `RowPass` first sums the magnitudes of the residuals under all five filters, then the filter
 * with the smallest sum is applied in a second pass and its type byte is put in front. Both passes
 * use vectors for the middle of the row and single bytes for its ends, so the vector and scalar
 * predictors must agree exactly.
 */
#include "core/src/image/png_filter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pimo_capture_core::image::png {
namespace {

constexpr std::size_t kBytesPerPixel = 4;

// Sixteen bytes at once in generic vectors: the compiler uses the machine's SIMD instructions, or
// plain code where it has none. Paeth needs 9 bits and works on the even and odd bytes as two
// sets of 16-bit lanes.
constexpr std::size_t kLanes = 16;
using Bytes = std::uint8_t __attribute__((vector_size(kLanes)));
using Words = std::uint16_t __attribute__((vector_size(kLanes)));
using SignedWords = std::int16_t __attribute__((vector_size(kLanes)));

// Copying through `memcpy` allows any address: rows and the offsets into them are not aligned to
// sixteen bytes.
inline Bytes load(const std::uint8_t* at) {
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

inline void store(std::uint8_t* at, Bytes bytes) {
    std::memcpy(at, &bytes, sizeof bytes);
}

inline SignedWords absolute(SignedWords v) {
    return v < 0 ? -v : v;
}

// With p = a + b - c, the distances |p - a|, |p - b| and |p - c| reduce to the three below. Ties
// go to a, then b, as PNG requires. For a = 10, b = 20, c = 15 they are 5, 5 and 0, so c is
// chosen. Intermediate values stay within ±510, well inside a 16-bit lane.
inline SignedWords paeth(SignedWords a, SignedWords b, SignedWords c) {
    const SignedWords pa = absolute(b - c);
    const SignedWords pb = absolute(a - c);
    const SignedWords pc = absolute(b - c + a - c);
    return ((pa <= pb) & (pa <= pc)) ? a : (pb <= pc ? b : c);
}

// Each result is one of the inputs and so at most 255, which lets the two halves be joined with no
// overlap.
inline Bytes paeth(Bytes a, Bytes b, Bytes c) {
    const auto wa = reinterpret_cast<Words>(a);
    const auto wb = reinterpret_cast<Words>(b);
    const auto wc = reinterpret_cast<Words>(c);
    const auto even = reinterpret_cast<Words>(
        paeth(SignedWords(wa & 0xff), SignedWords(wb & 0xff), SignedWords(wc & 0xff)));
    const auto odd = reinterpret_cast<Words>(
        paeth(SignedWords(wa >> 8), SignedWords(wb >> 8), SignedWords(wc >> 8)));
    return reinterpret_cast<Bytes>(even | (odd << 8));
}

// (a + b) / 2 without leaving 8 bits.
template <typename T>
inline T average(T a, T b) {
    // The shared bits count in full and the differing ones by half, rounded down: 7 and 4 give 4 +
    // (3 >> 1) = 5. A plain 255 + 253 would not fit in a byte.
    return T((a & b) + ((a ^ b) >> 1));
}

// The magnitude of each filtered byte read as a signed value: the heuristic's unit.
inline Bytes magnitude(Bytes residual) {
    // The smaller of v and 256 - v, compared unsigned: 250 (that is, -6) gives 6, and 128 stays
    // 128.
    const Bytes negated = -residual;
    return residual < negated ? residual : negated;
}

// Adds sixteen magnitudes into eight 16-bit sums.
inline void accumulate(Words& sums, Bytes magnitudes) {
    const auto words = reinterpret_cast<Words>(magnitudes);
    sums += (words & 0xff) + (words >> 8);
}

inline std::uint32_t magnitude(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Must break ties like the vector form, or a row's ends would be filtered differently from its
// middle.
inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int(b) - int(c);
    const int q = int(a) - int(c);
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// The filter is fixed at compile time, so the vector loop in `apply` has no branch per step; `T`
// is one byte or sixteen.
template <Filter F, typename T>
inline T predict(T a, T b, T c) {
    if constexpr (F == Filter::None)
        return T{};
    else if constexpr (F == Filter::Sub)
        return a;
    else if constexpr (F == Filter::Up)
        return b;
    else if constexpr (F == Filter::Average)
        return average(a, b);
    else
        return paeth(a, b, c);
}

inline std::uint8_t predict(Filter filter, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    switch (filter) {
        case Filter::None:
            return predict<Filter::None>(a, b, c);
        case Filter::Sub:
            return predict<Filter::Sub>(a, b, c);
        case Filter::Up:
            return predict<Filter::Up>(a, b, c);
        case Filter::Average:
            return predict<Filter::Average>(a, b, c);
        case Filter::Paeth:
            return predict<Filter::Paeth>(a, b, c);
    }
    return 0;
}

using Costs = std::array<std::uint64_t, 5>;

// Byte i of a row is predicted from a = row[i-4], b = prior[i], c = prior[i-4] (0 left of the
// row). All of them come from unfiltered rows, so there is no dependency between the bytes.
class RowPass {
  public:
    // Keeps only pointers: both rows must outlive the pass, and `prior` must have at least
    // `length` bytes.
    RowPass(const std::uint8_t* row, const std::uint8_t* prior, std::size_t length)
        : row_(row), prior_(prior), length_(length) {}

    Costs costs() const {
        Costs costs{};
        std::size_t i = 0;
        for (; i < head(); ++i)
            add_scalar(i, costs);
        // A 16-bit sum grows by at most 256 per step, so the sums are emptied every 255 steps.
        constexpr std::size_t kStepsPerFlush = 255;
        // 255 steps reach at most 65,280; a 256th could make 65,536 and wrap to 0. A row of 7,680
        // bytes has 4 at the head, 479 steps in rounds of 255 and 224, and 12 bytes left over.
        while (i + kLanes <= length_) {
            std::array<Words, 5> sums{};
            for (std::size_t step = 0; step < kStepsPerFlush && i + kLanes <= length_;
                 ++step, i += kLanes) {
                const Bytes x = load(row_ + i), a = load(row_ + i - kBytesPerPixel);
                const Bytes b = load(prior_ + i), c = load(prior_ + i - kBytesPerPixel);
                // The index of each sum must equal the value of its `Filter`, because `add_scalar`
                // and `filter_row` convert between the two.
                accumulate(sums[0], magnitude(x));
                accumulate(sums[1], magnitude(x - a));
                accumulate(sums[2], magnitude(x - b));
                accumulate(sums[3], magnitude(x - average(a, b)));
                accumulate(sums[4], magnitude(x - paeth(a, b, c)));
            }
            for (std::size_t f = 0; f < sums.size(); ++f)
                for (std::size_t lane = 0; lane < kLanes / 2; ++lane)
                    costs[f] += sums[f][lane];
        }
        for (; i < length_; ++i)
            add_scalar(i, costs);
        return costs;
    }

    // `out` takes `length_` bytes and must not overlap the row: later steps still read the
    // unfiltered bytes to the left.
    template <Filter F>
    void apply(std::uint8_t* out) const {
        std::size_t i = 0;
        for (; i < head(); ++i)
            out[i] = std::uint8_t(row_[i] - predict<F, std::uint8_t>(0, prior_[i], 0));
        for (; i + kLanes <= length_; i += kLanes) {
            const Bytes x = load(row_ + i), a = load(row_ + i - kBytesPerPixel);
            const Bytes b = load(prior_ + i), c = load(prior_ + i - kBytesPerPixel);
            // Subtraction wraps modulo 256, which a decoder undoes by adding: 3 - 250 is stored as
            // 9, and 9 + 250 gives 3 again.
            store(out + i, x - predict<F>(a, b, c));
        }
        for (; i < length_; ++i)
            out[i] = std::uint8_t(row_[i] - predict<F>(row_[i - kBytesPerPixel], prior_[i],
                                                       prior_[i - kBytesPerPixel]));
    }

  private:
    // The first pixel has no left neighbour.
    std::size_t head() const { return std::min(length_, kBytesPerPixel); }

    void add_scalar(std::size_t i, Costs& costs) const {
        const bool left = i >= kBytesPerPixel;
        const std::uint8_t a = left ? row_[i - kBytesPerPixel] : 0;
        const std::uint8_t c = left ? prior_[i - kBytesPerPixel] : 0;
        for (std::size_t f = 0; f < costs.size(); ++f)
            costs[f] += magnitude(std::uint8_t(row_[i] - predict(Filter(f), a, prior_[i], c)));
    }

    const std::uint8_t* row_;
    const std::uint8_t* prior_;
    std::size_t length_;
};

}  // namespace

// `out` needs room for one byte more than the row. A `prior` that is not empty must be as long as
// the row.
Filter filter_row(std::span<const std::uint8_t> row, std::span<const std::uint8_t> prior,
                  std::uint8_t* out) {
    // The first row is filtered against a row of zeros, as PNG defines it.
    std::vector<std::uint8_t> zeros;
    if (prior.empty()) {
        zeros.assign(row.size(), 0);
        prior = zeros;
    }
    const RowPass pass(row.data(), prior.data(), row.size());
    const Costs costs = pass.costs();
    // Ties go to the lower filter type.
    const auto best = Filter(std::min_element(costs.begin(), costs.end()) - costs.begin());
    out[0] = std::uint8_t(best);
    switch (best) {
        case Filter::None:
            // This filter predicts zero, so the residuals are the row itself.
            std::copy(row.begin(), row.end(), out + 1);
            break;
        case Filter::Sub:
            pass.apply<Filter::Sub>(out + 1);
            break;
        case Filter::Up:
            pass.apply<Filter::Up>(out + 1);
            break;
        case Filter::Average:
            pass.apply<Filter::Average>(out + 1);
            break;
        case Filter::Paeth:
            pass.apply<Filter::Paeth>(out + 1);
            break;
    }
    return best;
}

// Handles rows `first` up to but not including `last`, writing `row_bytes` + 1 bytes for each.
// Nothing is carried over between calls, so separate ranges can be filtered in any order or at
// once, with the same result.
void filter_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, std::size_t first,
                 std::size_t last, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    for (std::size_t y = first; y < last; ++y) {
        const auto row = pixels.subspan(y * row_bytes, row_bytes);
        // The row above is read from the source pixels even when it lies before `first`; only row
        // 0 of the picture has none.
        const auto prior = y == 0 ? std::span<const std::uint8_t>{}
                                  : pixels.subspan((y - 1) * row_bytes, row_bytes);
        filter_row(row, prior, out);
        out += row_bytes + 1;
    }
}

}  // namespace pimo_capture_core::image::png
