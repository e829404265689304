// The compositor: back-pressure of three requests, cancellation of queued and running requests,
// the missing instruction, frame or buffer, and the canvas scaled to the buffer's size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/tests/composition_fixtures.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing::Rgba;

// A gate the test opens once; requests may wait at it while they render.
class Gate {
  public:
    // The flag stays set once the gate opens, so a request that reaches wait() later passes at
    // once instead of sleeping for a notification that has gone.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// A frame request whose screen is a 64 × 36 picture, red on the left and blue on the right.
class FakeRequest : public CompositionRequest {
  public:
    enum class Outcome { none, composed, failed, cancelled };

    // The gate is borrowed, not owned: it must outlive the render that waits at it. A width of 0
    // makes a request that has no output buffer to give.
    FakeRequest(std::shared_ptr<const RecordingRenderInstruction> instruction, int width,
                int height, Gate* gate = nullptr)
        : instruction_(std::move(instruction)), width_(width), height_(height), gate_(gate) {}

    std::shared_ptr<const RecordingRenderInstruction> instruction() const override {
        return instruction_;
    }
    MediaTime compositionTime() const override { return MediaTime::zero(); }
    FramePtr sourceFrame(std::int32_t trackID) override {
        // Set before the wait at the gate, so a test can tell that a render has begun while it is
        // still held there.
        rendered = true;
        if (gate_ != nullptr)
            gate_->wait();
        if (!hasScreen || trackID != 1)
            return FramePtr();
        return testing::bgraFrame(64, 36, {255, 0, 0}, {0, 0, 255});
    }
    std::optional<CompositionBuffer> newOutputBuffer() override {
        if (width_ == 0)
            return std::nullopt;
        return CompositionBuffer::make(width_, height_);
    }
    void finishWithComposedVideoFrame(CompositionBuffer frame) override {
        // The buffer is stored before finish() takes the lock. A test that returns from
        // waitForOutcome() has taken the same lock afterwards, so it reads the finished value
        // without a lock of its own; the error message works the same way.
        output = std::move(frame);
        finish(Outcome::composed);
    }
    void finishWithError(RecordingError error) override {
        message = error.message;
        finish(Outcome::failed);
    }
    void finishCancelledRequest() override { finish(Outcome::cancelled); }

    // Reads the outcome without waiting, for tests that claim the request is already finished at
    // that point.
    Outcome outcome() {
        std::lock_guard lock(mutex_);
        return outcome_;
    }
    Outcome waitForOutcome() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return outcome_ != Outcome::none; });
        return outcome_;
    }

    // A plain flag, to be changed only before the request is started, because the render reads it
    // on another thread.
    bool hasScreen = true;
    std::atomic<bool> rendered = false;
    std::atomic<int> finishes = 0;
    std::string message;
    CompositionBuffer output;

  private:
    void finish(Outcome outcome) {
        // Counted before the outcome is published, so whoever sees the outcome also sees this call
        // in the count. A second finish would raise the count to 2 even if it brought the same
        // outcome.
        ++finishes;
        std::lock_guard lock(mutex_);
        outcome_ = outcome;
        finished_.notify_all();
    }

    std::shared_ptr<const RecordingRenderInstruction> instruction_;
    int width_;
    int height_;
    Gate* gate_;
    std::mutex mutex_;
    std::condition_variable finished_;
    Outcome outcome_ = Outcome::none;
};

class CompositorTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeRequest> request(int width = 64, int height = 36, Gate* gate = nullptr) {
        auto made = std::make_shared<FakeRequest>(instruction_, width, height, gate);
        return made;
    }

    // The order matters: instruction_ is built from package_, so package_ has to be declared
    // first. The compositor is declared last and is therefore destroyed before both.
    testing::LayerPackage package_;
    std::shared_ptr<const RecordingRenderInstruction> instruction_ = package_.instruction(64, 36);
    RecordingVideoCompositor compositor_;
};

TEST_F(CompositorTest, CanvasIsScaledToFillTheOutputBuffer) {
    EXPECT_EQ(compositor_.queueLabel(), "app.pimo.capture.layer-renderer");
    // The first size equals the canvas, the second is half of it. At 32 × 18 the probes are x = 2
    // and x = 13, left of the colour edge at 16, and x = 29 on its right. Row 1 and row 17 lie by
    // the top and bottom edges, so a picture drawn unscaled or only into a corner would miss a
    // probe.
    for (const auto& [width, height] : {std::pair{64, 36}, std::pair{32, 18}}) {
        auto r = request(width, height);
        compositor_.startRequest(r);
        ASSERT_EQ(r->waitForOutcome(), FakeRequest::Outcome::composed) << r->message;
        const CompositionBuffer& out = r->output;
        ASSERT_EQ(out.width, width);
        ASSERT_EQ(out.height, height);
        const auto at = [&](int x, int y) {
            return testing::pixelAt(out.pixels.get(), out.stride, out.height, x, y);
        };
        EXPECT_TRUE(testing::near(at(2, height / 2), {255, 0, 0})) << at(2, height / 2);
        EXPECT_TRUE(testing::near(at(width - 3, 1), {0, 0, 255}));
        EXPECT_TRUE(testing::near(at(width / 2 - 3, height - 1), {255, 0, 0}));
    }
}

TEST_F(CompositorTest, MissingInstructionFrameOrBufferFailsTheRequest) {
    auto noInstruction = std::make_shared<FakeRequest>(nullptr, 64, 36);
    auto noScreen = request();
    noScreen->hasScreen = false;
    auto noBuffer = request(0, 0);
    // Each request lacks exactly one thing, yet all three must end with the same message and be
    // finished once, not left unanswered.
    for (const auto& r : {noInstruction, noScreen, noBuffer}) {
        compositor_.startRequest(r);
        ASSERT_EQ(r->waitForOutcome(), FakeRequest::Outcome::failed);
        EXPECT_EQ(r->message, "A composition frame is unavailable");
        EXPECT_EQ(r->finishes, 1);
    }
}

TEST_F(CompositorTest, FourthRequestWaitsForAFreeSlot) {
    Gate gate;
    std::vector<std::shared_ptr<FakeRequest>> started;
    // The closed gate keeps all three requests unfinished, so together they take every slot,
    // whether they are rendering or still queued.
    for (int i = 0; i < 3; ++i) {
        started.push_back(request(64, 36, &gate));
        compositor_.startRequest(started.back());
    }
    std::atomic<bool> fourthStarted = false;
    auto fourth = request();
    // The fourth start blocks its caller, so it needs a thread of its own; on the test's thread
    // the gate would never be opened.
    std::thread caller([&] {
        compositor_.startRequest(fourth);
        fourthStarted = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fourthStarted);
    gate.open();
    caller.join();
    EXPECT_TRUE(fourthStarted);
    EXPECT_EQ(fourth->waitForOutcome(), FakeRequest::Outcome::composed);
    // The gate is local to this test while the compositor belongs to the fixture, so the held
    // requests have to finish before the body returns.
    for (const auto& r : started)
        EXPECT_EQ(r->waitForOutcome(), FakeRequest::Outcome::composed);
}

TEST_F(CompositorTest, CancelFinishesRunningAndQueuedRequestsCancelled) {
    Gate gate;
    auto running = request(64, 36, &gate);
    auto queued = request();
    compositor_.startRequest(running);
    compositor_.startRequest(queued);
    // Without this wait the cancel could come before the first render begins, and the test would
    // then cover two queued requests and no running one.
    while (!running->rendered)
        std::this_thread::yield();
    std::atomic<bool> cancelled = false;
    std::thread canceller([&] {
        compositor_.cancelAllPendingVideoCompositionRequests();
        cancelled = true;
    });
    // The cancel waits for the queue; the running render goes on until it finishes.
    while (compositor_.generation() == 0)
        std::this_thread::yield();
    // The generation has already moved on, but the cancel may not return while a render is held at
    // the gate.
    EXPECT_FALSE(cancelled);
    gate.open();
    canceller.join();
    // This render was let through the gate and still ends as cancelled, not composed. The join
    // above means that both outcomes must be set by now, so they are read without waiting.
    EXPECT_EQ(running->outcome(), FakeRequest::Outcome::cancelled);
    EXPECT_EQ(queued->outcome(), FakeRequest::Outcome::cancelled);
    EXPECT_FALSE(queued->rendered);
    // Both outcomes are set, so each request was finished at least once; a sum of 2 leaves exactly
    // one finish for each.
    EXPECT_EQ(running->finishes + queued->finishes, 2);

    // A request started after the cancel renders.
    auto later = request();
    compositor_.startRequest(later);
    EXPECT_EQ(later->waitForOutcome(), FakeRequest::Outcome::composed);
}

TEST(CompositionRenderContextTest, BuffersAreRenderSizeTimesScaleAndComeBackWhenReleased) {
    VideoComposition video;
    video.renderWidth = 640;
    video.renderHeight = 360;
    video.renderScale = 0.5;
    const auto context = CompositionRenderContext::of(video);
    auto first = context.newPixelBuffer();
    ASSERT_TRUE(first);
    // 640 × 0.5 = 320 and 360 × 0.5 = 180. A row takes at least 320 × 4 = 1,280 bytes and may be
    // padded, hence the lower bound on the stride.
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 180);
    EXPECT_GE(first->stride, 320 * 4);
    auto held = context.newPixelBuffer();
    ASSERT_TRUE(held);
    EXPECT_NE(held->pixels, first->pixels);
    // Kept only to compare addresses. The second buffer is still held, so the address can come
    // back only from the one released next.
    const std::uint8_t* memory = first->pixels.get();
    first.reset();
    auto next = context.newPixelBuffer();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pixels.get(), memory);
    // A width of 0 yields no buffer, even though the height is valid.
    EXPECT_FALSE(CompositionRenderContext(0, 10).newPixelBuffer());
}

}  // namespace
}  // namespace pimo_capture_native
