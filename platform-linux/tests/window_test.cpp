// The adapter's window module against the fake native library: what crosses the bridge, and the
// frozen frame lent to a backdrop until the native side lets it go.
#include <gtest/gtest.h>

#include <memory>

#include "platform-linux/src/window.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux {
namespace {

namespace fake = fake_native;
using pimo_capture_core::ports::DisplayFrame;

// Builds a frame whose bytes are all 9, four per pixel, so 4 by 3 takes 48 bytes. Widening the
// width first keeps the product out of 32-bit arithmetic. The image result is dereferenced
// unchecked, so sizes must be ones the image type accepts.
std::shared_ptr<const DisplayFrame> frame(std::uint32_t width, std::uint32_t height) {
    auto image = pimo_capture_core::image::RgbaImage::create(
        width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 9));
    return std::make_shared<const DisplayFrame>(DisplayFrame{{}, std::move(*image), {}});
}

class WindowModule : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
    // Lets go of backdrops a test left held in the fake, so no lent frame outlives its test.
    void TearDown() override { fake::release_backdrops(); }
};

TEST_F(WindowModule, BackdropHoldsTheFrameUntilTheNativeSideLetsGoOnce) {
    auto shown = frame(4, 3);
    std::weak_ptr<const DisplayFrame> watched = shown;
    // Moving the frame in leaves this test with only the weak pointer, so whether it has expired
    // shows if anyone else still holds the frame.
    window::set_overlay_backdrop(nullptr, std::move(shown), window::DimColor{0, 0, 0, 0.42});
    ASSERT_EQ(fake::state().backdrops.size(), 1u);
    const auto& call = fake::state().backdrops[0];
    EXPECT_EQ(call.width, 4);
    EXPECT_EQ(call.height, 3);
    EXPECT_EQ(call.dim, (std::array<double, 4>{0, 0, 0, 0.42}));
    EXPECT_FALSE(watched.expired());  // lent, not copied

    fake::release_backdrops();
    EXPECT_TRUE(watched.expired());
}

TEST_F(WindowModule, RefusedBackdropIsLetGoAtOnceAndNoDimSendsAlphaZero) {
    fake::state().refuse_backdrops = true;  // as for a window without an overlay
    auto refused = frame(2, 2);
    std::weak_ptr<const DisplayFrame> watched = refused;
    window::set_overlay_backdrop(nullptr, std::move(refused), std::nullopt);
    EXPECT_TRUE(watched.expired());
    // The refused call is still recorded, which lets its dim be checked: an absent colour arrives
    // as four zeros.
    EXPECT_EQ(fake::state().backdrops.at(0).dim, (std::array<double, 4>{0, 0, 0, 0}));

    window::set_overlay_live_backdrop(nullptr, std::nullopt);
    window::set_overlay_live_backdrop(nullptr, window::DimColor{0.1, 0.2, 0.3, 0.5});
    EXPECT_EQ(fake::state().live_backdrops,
              (std::vector<std::array<double, 4>>{{0, 0, 0, 0}, {0.1, 0.2, 0.3, 0.5}}));
}

TEST_F(WindowModule, ReservationReadsWhatTheNativeSideWrote) {
    // The token and the flag are set in the fake and read back through the returned reservation.
    // With the flag unset, the result must still be true.
    fake::state().focus_token = 7;
    fake::state().exclude_own_windows = false;
    EXPECT_EQ(window::begin_capture().token, 7u);
    EXPECT_FALSE(window::begin_capture().exclude_own_windows);
    fake::state().exclude_own_windows = std::nullopt;  // writes nothing: the preset stands
    EXPECT_TRUE(window::begin_capture().exclude_own_windows);
}

}  // namespace
}  // namespace pimo_capture_platform_linux
