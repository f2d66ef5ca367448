// Replays fuzz inputs without libFuzzer: every file named, and every file of
// every directory named, goes once through the target.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the one fuzz target this program is linked with.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

void replay(const fs::path& file)
{
    // Binary mode and stream-buffer iterators keep each byte, blanks and newlines included; an
    // empty file goes through with size 0.
    std::ifstream in(file, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace

int main(int argc, char** argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p = argv[i];
        // A path that does not exist is skipped without a message and leaves the count as it is.
        if (!fs::exists(p))
            continue;
        std::vector<fs::path> files;
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else {
            files.push_back(p);
        }
        // Directory iteration has no fixed order, so sorting makes replays repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            replay(f);
            ++inputs;
        }
    }
    std::fprintf(stderr, "replayed %d inputs\n", inputs);
    return 0;
}
