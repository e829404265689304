// Feeds arbitrary bytes to the command layer as a page's call: a command name and its argument
// object (see `pimo_fuzz::parts`), read the way the dispatcher reads them before any body runs,
// for every command of the catalogue. Nothing may crash; a refusal always says why.
#include <cstdint>
#include <string_view>

#include "app/src/commands/commands.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "core/fuzz/scratch.hpp"

namespace {

namespace ipc = pimo_capture_lib::ipc;

const ipc::Catalogue& catalogue() {
    static const ipc::Catalogue declared = [] {
        ipc::Catalogue catalogue;
        pimo_capture_lib::commands::declare_all(catalogue);
        pimo_fuzz::check(!catalogue.fault());
        return catalogue;
    }();
    return declared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto call = pimo_fuzz::parts(pimo_fuzz::text_of(data, size), 2);
    const ipc::CommandRecord* command = catalogue().find(call[0]);
    if (!command)
        return 0;
    if (auto refusal = command->read_arguments(call[1]))
        pimo_fuzz::check(!refusal->empty());
    return 0;
}
