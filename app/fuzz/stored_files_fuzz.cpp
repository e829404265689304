// Feeds arbitrary bytes to the application's readers of its own stored files, each through the
// store that opens it; the first byte picks one. 0: `settings.json` (with the migration of old
// names). 1: Recent's `index.json`, read leniently when it does not read whole, beside the pictures
// of ids 1 to 3. 2: an image project's working copy, its `manifest.json` and its stored edit (see
// `pimo_fuzz::parts`). A file that cannot be used is set aside byte for byte; what loads is saved
// and loads again the same; an image session shows an edit the editor accepts and a source inside
// the working copy.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/src/image_editor/store.hpp"
#include "app/src/recent/store.hpp"
#include "app/src/settings/store.hpp"
#include "core/fuzz/scratch.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/recent.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = pimo_capture_core;
namespace lib = pimo_capture_lib;
namespace workspace = pimo_capture_project_storage::workspace;
using pimo_fuzz::check;

void settings(std::string_view bytes) {
    using lib::settings::store::SettingsStore;
    const fs::path folder = pimo_fuzz::fresh_folder("config");
    const fs::path file = folder / "settings.json";
    pimo_fuzz::write_file(file, bytes);
    const auto loaded = SettingsStore::load(folder, nullptr);
    if (!fs::exists(file)) {
        check(pimo_fuzz::read_file(lib::settings::store::aside_path(file, 1)) == bytes);
        return;
    }
    const core::settings::Settings settings = loaded->get();
    if (!loaded->update(lib::settings::store::UpdateChecks{settings.check_for_updates}))
        return;  // a folder that is not UTF-8 cannot be written
    check(SettingsStore::load(folder, nullptr)->get() == settings);
}

class FixedClock final : public core::time::Clock {
  public:
    core::time::SysTime now() const override {
        using namespace std::chrono;
        return sys_days(2025y / March / 7) + 12h;
    }
};

// Whether a set-aside folder of `folder` holds the index `bytes`.
bool is_set_aside(const fs::path& folder, std::string_view bytes) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(lib::recent::kSetAsidePrefix) &&
            pimo_fuzz::read_file(entry.path() / lib::recent::kIndexName) == bytes)
            return true;
    return false;
}

void recent(std::string_view bytes) {
    using lib::recent::RecentStore;
    const fs::path folder = pimo_fuzz::fresh_folder("recent");
    pimo_fuzz::write_file(folder / lib::recent::kIndexName, bytes);
    for (const char* picture : {"1.png", "2.png", "3.png"})
        pimo_fuzz::write_file(folder / picture, "png");
    const auto clock = std::make_shared<FixedClock>();
    const auto listed = RecentStore::open(folder, {}, clock)->snapshot();
    if (!core::recent::read_index(bytes))
        check(is_set_aside(folder, bytes));
    check(RecentStore::open(folder, {}, clock)->snapshot() == listed);
}

// The project file; its working copy in the store below is made afresh for every input.
const fs::path& image_project() {
    static const fs::path project = [] {
        const fs::path path = pimo_fuzz::scratch() / "projects" / "Shot.movo";
        pimo_fuzz::write_file(path, "the working copy is up to date");
        return path;
    }();
    return project;
}

void image_copy(std::string_view text) {
    const auto files = pimo_fuzz::parts(text, 2);
    const fs::path root = pimo_fuzz::fresh_folder("image-store");
    const fs::path& project = image_project();
    const fs::path folder = workspace::workspace_dir(root, project).value();
    const fs::path copy = folder / ".tmpfuzz00";
    const fs::path manifest = copy / "media.movo" / "manifest.json";
    pimo_fuzz::write_file(manifest, files[0]);
    if (!files[1].empty())
        pimo_fuzz::write_file(copy / "edit.json", files[1]);
    check(workspace::record_workspace(project, manifest, folder).has_value());

    lib::image_editor::ImageEditorStore store(
        std::make_shared<pimo_capture_project_storage::DocumentStore>(root),
        [](const lib::image_editor::ImageEditorChanged&) {});
    const auto loaded = store.load_document(1, project);
    if (!loaded)
        return;
    check(pimo_capture_core::image_edit::validate_edit(loaded->edit).has_value());
    const auto source = loaded->source.lexically_normal().lexically_relative(copy);
    check(!source.empty() && *source.begin() != "..");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::quiet_log();
    pimo_fuzz::by_first_byte(data, size, settings, recent, image_copy);
    return 0;
}
