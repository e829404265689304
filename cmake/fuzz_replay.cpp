// Replays fuzz corpus files (regression cases) through a fuzz target without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target this program is linked with, so the same main replays the cases of
// whichever target that is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
// Gives 1 for each replayed file so that main can add the results up. The target's own result is
// dropped: a failed check aborts the process, so the final count is printed only when no case did.
int replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int cases = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                // The recursive walk also yields the subfolders themselves; only their files are
                // cases.
                if (entry.is_regular_file())
                    cases += replay(entry.path());
            }
        } else if (std::filesystem::exists(path)) {
            cases += replay(path);
        }
    }
    std::printf("replayed %d cases\n", cases);
    return 0;
}
