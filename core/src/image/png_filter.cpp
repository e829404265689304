#include "core/src/image/png_filter.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pimo_capture_core::image::png {
namespace {

constexpr std::size_t kBytesPerPixel = 4;
constexpr std::size_t kLanes = 8;

// Eight bytes widened to 16-bit lanes. Generic vectors: the compiler picks the machine's SIMD
// instructions, or plain code where there are none.
using Lanes = std::int16_t __attribute__((vector_size(kLanes * 2)));
using Bytes = std::uint8_t __attribute__((vector_size(kLanes)));

inline Lanes load(const std::uint8_t* at) {
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return __builtin_convertvector(bytes, Lanes);
}

inline void store(std::uint8_t* at, Lanes lanes) {
    const Bytes bytes = __builtin_convertvector(lanes & 0xff, Bytes);
    std::memcpy(at, &bytes, sizeof bytes);
}

// Comparisons give all ones or all zeros per lane; selection is done with masks.
inline Lanes select(Lanes mask, Lanes when_set, Lanes otherwise) {
    return (mask & when_set) | (~mask & otherwise);
}

inline Lanes absolute(Lanes v) {
    const Lanes sign = v >> 15;
    return (v ^ sign) - sign;
}

inline Lanes paeth(Lanes a, Lanes b, Lanes c) {
    const Lanes p = b - c;
    const Lanes q = a - c;
    const Lanes pa = absolute(p);
    const Lanes pb = absolute(q);
    const Lanes pc = absolute(p + q);
    const Lanes take_a = (pa <= pb) & (pa <= pc);
    return select(take_a, a, select(pb <= pc, b, c));
}

// The magnitude of each filtered byte read as a signed value: the heuristic's unit.
inline Lanes magnitude(Lanes residual) {
    const Lanes r = residual & 0xff;
    const Lanes negated = Lanes{} + 256 - r;
    return select(r < negated, r, negated);
}

inline std::uint32_t magnitude(std::uint8_t v) {
    return v < 128 ? v : 256u - v;
}

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int(b) - int(c);
    const int q = int(a) - int(c);
    const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

inline std::uint8_t predict(Filter filter, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    switch (filter) {
        case Filter::None:
            return 0;
        case Filter::Sub:
            return a;
        case Filter::Up:
            return b;
        case Filter::Average:
            return std::uint8_t((unsigned(a) + unsigned(b)) >> 1);
        case Filter::Paeth:
            return paeth(a, b, c);
    }
    return 0;
}

inline Lanes predict(Filter filter, Lanes a, Lanes b, Lanes c) {
    switch (filter) {
        case Filter::None:
            return Lanes{};
        case Filter::Sub:
            return a;
        case Filter::Up:
            return b;
        case Filter::Average:
            return (a + b) >> 1;
        case Filter::Paeth:
            return paeth(a, b, c);
    }
    return Lanes{};
}

using Costs = std::array<std::uint64_t, 5>;

// Byte i of a row is predicted from a = row[i-4], b = prior[i], c = prior[i-4] (0 left of the
// row). All five come from unfiltered rows, so eight bytes are handled at once.
class RowPass {
  public:
    RowPass(const std::uint8_t* row, const std::uint8_t* prior, std::size_t length)
        : row_(row), prior_(prior), length_(length) {}

    Costs costs() const {
        Costs costs{};
        std::size_t i = 0;
        for (; i < head(); ++i)
            add_scalar(i, costs);
        // Lanes add at most 128 per step, so 16-bit sums are emptied every 255 steps.
        constexpr std::size_t kStepsPerFlush = 255;
        while (i + kLanes <= length_) {
            std::array<Lanes, 5> sums{};
            for (std::size_t step = 0; step < kStepsPerFlush && i + kLanes <= length_;
                 ++step, i += kLanes) {
                const Lanes x = load(row_ + i), a = load(row_ + i - kBytesPerPixel);
                const Lanes b = load(prior_ + i), c = load(prior_ + i - kBytesPerPixel);
                sums[0] += magnitude(x);
                sums[1] += magnitude(x - a);
                sums[2] += magnitude(x - b);
                sums[3] += magnitude(x - ((a + b) >> 1));
                sums[4] += magnitude(x - paeth(a, b, c));
            }
            for (std::size_t f = 0; f < sums.size(); ++f)
                for (std::size_t lane = 0; lane < kLanes; ++lane)
                    costs[f] += std::uint16_t(sums[f][lane]);
        }
        for (; i < length_; ++i)
            add_scalar(i, costs);
        return costs;
    }

    template <Filter F>
    void apply(std::uint8_t* out) const {
        std::size_t i = 0;
        for (; i < head(); ++i)
            out[i] = std::uint8_t(row_[i] - predict(F, 0, prior_[i], 0));
        for (; i + kLanes <= length_; i += kLanes) {
            const Lanes x = load(row_ + i), a = load(row_ + i - kBytesPerPixel);
            const Lanes b = load(prior_ + i), c = load(prior_ + i - kBytesPerPixel);
            store(out + i, x - predict(F, a, b, c));
        }
        for (; i < length_; ++i)
            out[i] = std::uint8_t(row_[i] - predict(F, row_[i - kBytesPerPixel], prior_[i],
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

void filter_rows(std::span<const std::uint8_t> pixels, std::uint32_t width, std::size_t first,
                 std::size_t last, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
    for (std::size_t y = first; y < last; ++y) {
        const auto row = pixels.subspan(y * row_bytes, row_bytes);
        const auto prior = y == 0 ? std::span<const std::uint8_t>{}
                                  : pixels.subspan((y - 1) * row_bytes, row_bytes);
        filter_row(row, prior, out);
        out += row_bytes + 1;
    }
}

}  // namespace pimo_capture_core::image::png
