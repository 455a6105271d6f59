// Replays fuzz inputs, without libFuzzer, so that the ordinary test build runs
// every input the fuzzer was ever given or found.
//   times_table_fuzz_replay FILE_OR_DIRECTORY...

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A path that can't be read is an error, and so is a folder with no inputs: a
// moved or emptied corpus must fail the test, not pass on nothing.
bool replay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes;
    if (in) {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "can't read %s\n", file.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            int in_folder = 0;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file() && entry.path().filename() != ".gitkeep") {
                    if (!replay(entry.path())) {
                        return 1;
                    }
                    ++in_folder;
                }
            }
            // A .gitkeep marks a folder that is empty on purpose (no regressions yet).
            if (in_folder == 0 && !std::filesystem::exists(path / ".gitkeep")) {
                std::fprintf(stderr, "no inputs in %s\n", path.c_str());
                return 1;
            }
            count += in_folder;
        } else if (!replay(path)) {
            return 1;
        } else {
            ++count;
        }
    }
    std::printf("%d inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
