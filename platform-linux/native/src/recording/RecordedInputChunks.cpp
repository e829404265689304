#include "platform-linux/native/src/recording/RecordedInputChunks.hpp"

#include <algorithm>

namespace pimo_capture_native {

namespace {

constexpr std::size_t kMaxHistory = 512;
constexpr std::size_t kMaxIntervalEvents = 2'048;

}  // namespace

void RecordedInputChunks::append(RecordedInputEvent event) {
    if (event.kind == RecordedInputEvent::Kind::pointer)
        lastPointer_ = event;
    if (events_.size() >= kMaxIntervalEvents) {
        store_.fail("Too many input events in one interval");
        return;
    }
    events_.push_back(std::move(event));
}

void RecordedInputChunks::flush(std::int64_t endUs) {
    if (chunkStartUs_ >= endUs)
        return;
    std::vector<RecordedInputEvent> all = history_;
    all.insert(all.end(), events_.begin(), events_.end());
    std::ranges::stable_sort(all, {}, &RecordedInputEvent::timeUs);
    history_.clear();
    for (const RecordedInputEvent& event : all) {
        if (event.kind != RecordedInputEvent::Kind::pointer &&
            event.timeUs >= endUs - RecordedInputStore::historyUs)
            history_.push_back(event);
    }
    store_.write(std::move(all), chunkStartUs_, endUs, chunkNumber_);
    if (history_.size() > kMaxHistory) {
        history_.erase(history_.begin(), history_.end() - kMaxHistory);
        store_.fail("Input history overflow");
    }
    if (lastPointer_)
        history_.insert(history_.begin(), *lastPointer_);
    events_.clear();
    chunkStartUs_ = endUs;
    ++chunkNumber_;
}

void RecordedInputChunks::finish(std::int64_t endUs) {
    auto late = [endUs](const RecordedInputEvent& event) { return event.timeUs >= endUs; };
    std::erase_if(events_, late);
    std::erase_if(history_, late);
    flush(endUs);
}

}  // namespace pimo_capture_native
