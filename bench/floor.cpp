// The floor of a run: reads what a run of vesk reads, once each and with
// nothing else, so that a benchmark can set the two side by side.
//
//     vesk_floor ROOT < MANIFEST
//
// Each manifest line is a kind and a path below ROOT: "list DIR" reads the
// entries of a directory, "tree DIR" the entries of every directory below
// it, "link PATH" reads a symbolic link, "read FILE" reads a whole file.
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::size_t seen = 0;  // bytes and names read, so that nothing is left out

void list(const std::string& dir, bool below)
{
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> subdirs;
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        seen += name.size();
        if (!below || name == "." || name == "..")
            continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir)
            subdirs.push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const auto& s : subdirs)
        list(s, true);
}

void read_link(const std::string& path)
{
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n > 0)
        seen += std::size_t(n);
}

void read_file(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        seen += std::size_t(n);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vesk_floor ROOT < MANIFEST\n");
        return 2;
    }
    std::string root = argv[1];
    std::string kind, path;
    while (std::cin >> kind >> path) {
        std::string local = root + "/" + path;
        if (kind == "list")
            list(local, false);
        else if (kind == "tree")
            list(local, true);
        else if (kind == "link")
            read_link(local);
        else if (kind == "read")
            read_file(local);
        else {
            std::fprintf(stderr, "vesk_floor: unknown kind %s\n", kind.c_str());
            return 2;
        }
    }
    std::printf("%zu\n", seen);
    return 0;
}
