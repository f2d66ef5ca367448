/*
 * Writes a tree of directories, files and links under a directory, reads such a directory back
 * into a tree, and takes a written tree away again. Writing and removing reach an entry's parent
 * from one opened top directory, a component and a descriptor at a time, through no link. A caller
 * runs prepare_image_dir first, then write_image, and after a failed write remove_image with the
 * same tree. From prepare_image_dir and write_image a returned text is the reason of failure and
 * none is success; from read_image none is the failure.
 */
#include "capture/image_tree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/io.h"

namespace host {

namespace {

// A descriptor closed when it goes out of scope.
class fd_hold {
public:
    // A negative descriptor stands for holding nothing, so the result of a failed open can be
    // handed in directly and tested through get().
    explicit fd_hold(int fd = -1) : fd_(fd) {}
    ~fd_hold()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Two holders of one descriptor would close it twice, the second time perhaps after the number
    // was given to another file.
    fd_hold(const fd_hold&) = delete;
    fd_hold& operator=(const fd_hold&) = delete;
    // Takes ownership of `fd` and closes the one held before, which lets a walk step down a
    // directory without keeping its parents open.
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string failure(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Why `name` in `at` could not be made or entered (`error` the call's):
// what stands there, when something does.
std::string failure_at(int at, const std::string& name, const std::string& path, int error)
{
    struct stat st {};
    // These errors mean that something may be standing at the name. It is looked at without
    // following it, so a link is reported as a link and not as its target.
    if ((error == EEXIST || error == ELOOP || error == ENOTDIR) &&
        ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return path + ": a symbolic link is in its place";
        if (error == ENOTDIR || (error == ELOOP && !S_ISDIR(st.st_mode)))
            return path + ": it is not a directory";
        return path + ": it exists already";
    }
    return failure(path, error);
}

// Empty parts are dropped, so leading, doubled and trailing slashes do not matter: "/a//b/" gives
// "a" and "b", and "/" gives nothing.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// O_NOFOLLOW does not stop "..", which is no link, so names that would stay in place or climb out
// are recognised here.
bool bad_component(const std::string& name) { return name == "." || name == ".."; }

// Opens (making it when missing) the directory `name` in `at`, through no link.
int enter_directory(int at, const std::string& name)
{
    // EEXIST is no failure yet: an earlier entry may have made the directory, and the open below
    // fails if something else stands there.
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates one entry; errno set on failure.
bool create_entry(int at, const std::string& name, const image_entry& entry)
{
    // The link's content is its target, stored as it is; the target need not exist.
    if (entry.what == image_entry::kind::link)
        return ::symlinkat(entry.content.c_str(), at, name.c_str()) == 0;
    if (entry.what == image_entry::kind::directory) {
        if (::mkdirat(at, name.c_str(), 0755) == 0)
            return true;
        // Made on the way by an earlier entry; a link or a file is no directory.
        struct stat st {};
        if (errno != EEXIST || ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        // The fstatat succeeded, so the error to report when this is no directory is again that of
        // the mkdirat.
        errno = EEXIST;
        return S_ISDIR(st.st_mode);
    }
    mode_t mode = entry.executable ? 0755 : 0644;
    // O_EXCL makes an existing file an error instead of overwriting it.
    int fd = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The process's umask is not the image's: the bits are set as said.
    bool written = ::fchmod(fd, mode) == 0 && write_all(fd, entry.content.data(), entry.content.size());
    // The close may change errno, so the error of the write is kept over it. A close that fails
    // after a good write is a failure too, with its own errno.
    int error = errno;
    if (::close(fd) != 0 && written)
        return false;
    errno = error;
    return written;
}

}  // namespace

// Stops at the first entry that fails and leaves the earlier ones in place; the caller clears them
// with remove_image.
std::optional<std::string> write_image(const std::string& dir, const image_tree& tree)
{
    fd_hold top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0)
        return failure(dir, errno);
    for (const auto& [path, entry] : tree) {
        std::vector<std::string> parts = components(path);
        if (parts.empty())
            continue;
        // The whole path is checked before its first directory is made.
        for (const std::string& part : parts)
            if (bad_component(part))
                return failure("/" + path, EINVAL);
        // The walk starts on a copy, since reset closes what it leaves and `top` is needed for the
        // next entry.
        fd_hold at(::dup(top.get()));
        if (at.get() < 0)
            return failure(dir, errno);
        std::string on_the_way;
        // Enters all but the last component: for "etc/x/y" it goes through "etc" and "x", and "y"
        // is created below.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            on_the_way += "/" + parts[i];
            int next = enter_directory(at.get(), parts[i]);
            // `at` still holds the parent here, which failure_at needs to look at what stands in
            // the way.
            if (next < 0)
                return failure_at(at.get(), parts[i], on_the_way, errno);
            at.reset(next);
        }
        if (!create_entry(at.get(), parts.back(), entry))
            return failure_at(at.get(), parts.back(), "/" + path, errno);
    }
    // Directories that may not be written get their bits last, their
    // entries being in them already (deepest first).
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        if (it->second.what != image_entry::kind::directory || it->second.writable)
            continue;
        fd_hold d(::openat(top.get(), it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (d.get() < 0 || ::fchmod(d.get(), 0555) != 0)
            return failure("/" + it->first, errno);
    }
    return std::nullopt;
}

std::optional<image_tree> read_image(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow `dir`, so a link to a directory is refused as well.
    if (!fs::is_directory(fs::symlink_status(dir, ec)))
        return std::nullopt;
    image_tree tree;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Keys are relative to `dir` with forward slashes: "img/etc/x" read from "img" becomes
        // "etc/x".
        std::string key = p.lexically_relative(dir).generic_string();
        fs::file_status st = it->symlink_status(ec);
        if (ec)
            break;
        image_entry entry;
        if (fs::is_symlink(st)) {
            entry.what = image_entry::kind::link;
            entry.content = fs::read_symlink(p, ec).string();
        } else if (fs::is_directory(st)) {
            entry.what = image_entry::kind::directory;
            // The owner's bits alone decide this flag and `executable` below, matching the modes
            // write_image sets.
            entry.writable = (st.permissions() & fs::perms::owner_write) != fs::perms::none;
        } else if (fs::is_regular_file(st)) {
            entry.what = image_entry::kind::file;
            entry.executable = (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
            std::ifstream in(p, std::ios::binary);
            entry.content.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            // Sockets, devices and the like have no kind in an image and are left out.
            continue;
        }
        tree[key] = std::move(entry);
    }
    // A walk that stopped on an error gives none rather than part of a tree.
    if (ec)
        return std::nullopt;
    return tree;
}

// Reports nothing: a path that is absent or cannot be reached is passed over, so the tree may name
// entries that were never written.
void remove_image(const std::string& dir, const image_tree& tree)
{
    // Every entry and every directory on the way to one, the deepest first.
    std::set<std::string> paths;
    for (const auto& [path, entry] : tree) {
        std::vector<std::string> parts = components(path);
        std::string p;
        for (const std::string& part : parts) {
            if (bad_component(part))
                break;
            p += (p.empty() ? "" : "/") + part;
            // Directories made only on the way have no entry of their own, so each prefix is
            // added: "etc/x" gives "etc" and "etc/x". The set keeps a shared parent once and sorts
            // it before its children.
            paths.insert(p);
        }
    }
    fd_hold top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0)
        return;
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        std::vector<std::string> parts = components(*it);
        fd_hold at(::dup(top.get()));
        bool reached = at.get() >= 0;
        for (std::size_t i = 0; reached && i + 1 < parts.size(); ++i) {
            // Unlike enter_directory, this makes nothing that is missing.
            int next = ::openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            reached = next >= 0;
            at.reset(next);
        }
        if (!reached)
            continue;
        // A directory goes only when empty: nothing that was not written
        // here is ever removed with it.
        struct stat st {};
        if (::fstatat(at.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if ((st.st_mode & S_IWUSR) == 0) {
                fd_hold d(::openat(at.get(), parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (d.get() >= 0)
                    (void)::fchmod(d.get(), 0755);
            }
            ::unlinkat(at.get(), parts.back().c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(at.get(), parts.back().c_str(), 0);
        }
    }
}

// Accepts a directory it can make or one that is already there and empty. `made`, which may be
// null, becomes true only in the first case, so that the caller knows whether the directory is its
// own to remove.
std::optional<std::string> prepare_image_dir(const std::string& dir, bool* made)
{
    if (made != nullptr)
        *made = false;
    if (dir.empty())
        return std::string("the directory name is empty");
    // Making it first and looking only after EEXIST leaves no gap between a check and the making.
    if (::mkdir(dir.c_str(), 0755) == 0) {
        if (made != nullptr)
            *made = true;
        return std::nullopt;
    }
    if (errno != EEXIST)
        return std::string(std::strerror(errno));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::string("it is a symbolic link");
        return std::string(errno == ENOTDIR ? "it is not a directory" : std::strerror(errno));
    }
    // On success the stream owns `fd` and closedir closes it; only when this fails must it be
    // closed by hand, with errno saved first.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }
    bool empty = true;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    ::closedir(d);
    if (!empty)
        return std::string("the directory is not empty");
    return std::nullopt;
}

}  // namespace host
