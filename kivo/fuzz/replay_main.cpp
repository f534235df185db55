// Replays fuzz inputs without libFuzzer: runs LLVMFuzzerTestOneInput once on every file named on
// the command line, or on every regular file of each directory named. A finding aborts inside the
// target (or trips a sanitizer), so the exit code says whether every input passed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // A copy on the heap of exactly the input's size, so that reading past it is caught.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus directory or file>...\n", argv[0]);
        return 2;
    }
    // Absolute paths first: a target may change the working directory.
    std::vector<std::filesystem::path> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(std::filesystem::absolute(argv[i]));
    std::size_t ran = 0, failed = 0;
    for (const std::filesystem::path& arg : args) {
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                failed += !RunFile(f);
                ++ran;
            }
        } else {
            failed += !RunFile(arg);
            ++ran;
        }
    }
    if (ran == 0) {
        std::fprintf(stderr, "replay: no inputs found\n");
        return 1;
    }
    if (failed) {
        std::fprintf(stderr, "replay: %zu of %zu inputs could not be read\n", failed, ran);
        return 1;
    }
    std::printf("replay: %zu inputs passed\n", ran);
    return 0;
}
