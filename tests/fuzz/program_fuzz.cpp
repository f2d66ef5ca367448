// The whole program on a small host image with fuzzed files.
//
// The input is one line of arguments, then sections "=== PATH" each followed
// by the content of the file PATH of the image (a path relative to the image
// root). The image is a copy of the bundled example host; every run starts
// from it afresh. The disks are asked one after the other (--jobs 1 first,
// and no --jobs of the input's): starting a thread for each disk of every
// run would cost more than the run itself.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_common.h"
#include "host/image/image_host.h"
#include "lsi.h"
#include "vesk.h"

namespace fs = std::filesystem;

namespace {

const fs::path& image()
{
    static const fs::path root = [] {
        std::string dir = scratch_dir("vesk_fuzz_program");
        fs::path img = fs::path(dir) / "img";
        fs::copy(VESK_EXAMPLE_IMAGE, img, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ::setenv("VESK_ROOT", img.c_str(), 1);
        // A slow or hung disk of a fuzzed model answers at once.
        host::ImageHost::set_real_waits(false);
        if (std::freopen("/dev/null", "r", stdin) == nullptr)
            std::abort();
        return img;
    }();
    return root;
}

// A relative path inside the image whose existing parts are directories
// (never links), ending in a regular file or nothing.
bool writable(const fs::path& rel)
{
    if (rel.empty() || rel.is_absolute())
        return false;
    fs::path at = image();
    for (const auto& part : rel) {
        if (part == ".." || part == "." || part.empty())
            return false;
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return true;
        if (S_ISLNK(st.st_mode))
            return false;
        if (!S_ISDIR(st.st_mode) && at != image() / rel)
            return false;
    }
    struct stat st {};
    return ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> content_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a run changed in the image, put back afterwards.
struct changes {
    std::vector<std::pair<fs::path, std::optional<std::string>>> files;  // and their old content
    std::vector<fs::path> dirs;                                           // made, innermost last

    void write(const fs::path& rel, const std::string& content)
    {
        fs::path p = image() / rel;
        std::vector<fs::path> made;
        std::error_code ec;
        for (fs::path d = p.parent_path(); !fs::exists(d, ec) && d != image(); d = d.parent_path())
            made.push_back(d);
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            std::error_code refused;
            if (!fs::create_directory(*it, refused))
                return;
            dirs.push_back(*it);
        }
        files.emplace_back(p, content_of(p));
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
    ~changes()
    {
        std::error_code ignored;  // names the system refuses were never made
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            if (it->second)
                std::ofstream(it->first, std::ios::binary | std::ios::trunc) << *it->second;
            else
                fs::remove(it->first, ignored);
        }
        for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
            fs::remove(*it, ignored);
    }
};

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w && out.size() < 8;) {
        if (w.rfind("--jobs", 0) == 0) {
            if (w == "--jobs")
                in >> w;
            continue;
        }
        out.push_back(w);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    image();
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t eol = input.find('\n');
    std::vector<std::string> args = words(input.substr(0, eol));
    changes made;
    for (std::size_t at = eol; at != std::string::npos && at < input.size();) {
        std::size_t head = input.find("=== ", at);
        if (head == std::string::npos)
            break;
        std::size_t name_end = input.find('\n', head);
        std::string name = input.substr(head + 4, name_end == std::string::npos ? std::string::npos : name_end - head - 4);
        std::size_t next = name_end == std::string::npos ? std::string::npos : input.find("\n=== ", name_end);
        std::string content =
            name_end == std::string::npos ? "" : input.substr(name_end + 1, next == std::string::npos ? std::string::npos : next - name_end);
        if (writable(name))
            made.write(name, content);
        at = next;
    }
    std::vector<char*> argv;
    std::string prog = "vesk", jobs = "--jobs", one = "1";
    argv.push_back(prog.data());
    argv.push_back(jobs.data());
    argv.push_back(one.data());
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    vesk_main(int(argv.size() - 1), argv.data());
    return 0;
}
