#include "core/src/image/workers.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace pimo_capture_core::image::workers {
namespace {

// Helper threads may not outnumber the other cores: the thread that asks always works too.
std::atomic<unsigned>& spare_threads() {
    static std::atomic<unsigned> spare{core_count() - 1};
    return spare;
}

unsigned take_spare(unsigned wanted) {
    auto& spare = spare_threads();
    unsigned available = spare.load();
    unsigned taken = 0;
    do {
        taken = std::min(available, wanted);
    } while (taken > 0 && !spare.compare_exchange_weak(available, available - taken));
    return taken;
}

}  // namespace

unsigned core_count() {
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned run(unsigned wanted, const std::function<void()>& work) {
    const unsigned granted = wanted > 1 ? take_spare(wanted - 1) : 0;
    std::vector<std::jthread> helpers;
    helpers.reserve(granted);
    for (unsigned i = 0; i < granted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // The system is out of threads: the runs started so far share the work.
            break;
        }
    }
    const auto started = static_cast<unsigned>(helpers.size());
    work();
    helpers.clear();  // joins
    spare_threads() += granted;
    return started + 1;
}

}  // namespace pimo_capture_core::image::workers
