#include "host/image/image_names.h"
#include "host/image/image_reading.h"
#include "host/lines.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <list>
#include <ostream>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <unordered_map>
#include <utility>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int MAX_LINKS = 40;

}  // namespace

std::string ImageHost::local(const std::string& resolved) const
{
    return root_ == "/" ? resolved : root_ + resolved;
}

ImageHost::Entry* ImageHost::child(Entry& dir, std::string_view name, const std::string& here) const
{
    if (Entry* known = dir.find(name))
        return known;
    // What is not known is looked at, and remembered only when it is there:
    // a name that is missing may be made by the run.
    if (cannot_learn())
        return nullptr;
    struct stat st {};
    if (::lstat(local(here).c_str(), &st) != 0)
        return nullptr;
    Entry& e = dir.add(name, &arena_);
    e.mode = st.st_mode;
    e.whole_mode = true;
    // A second name found in a directory: the rest of it comes from one
    // listing (lstat could search it, so each name listed is there to find).
    if (dir.looked < 2 && ++dir.looked == 2 && !dir.listed) {
        std::string path = here.substr(0, here.size() - name.size() - 1);
        auto listing = typed_entries(local(path.empty() ? "/" : path));
        seed(dir, listing ? *listing : std::vector<dir_entry>{});
    }
    return &e;
}

void ImageHost::seed(Entry& dir, const std::vector<dir_entry>& listing) const
{
    dir.listed = true;
    // The names known already and those listed, merged in byte order into
    // one new table.
    std::pmr::vector<Entry*> known(&arena_);
    if (dir.below != nullptr)
        known.swap(dir.below->sorted);
    else
        dir.below = std::pmr::polymorphic_allocator<>(&arena_).new_object<Entry::Below>(&arena_);
    auto& sorted = dir.below->sorted;
    sorted.reserve(known.size() + listing.size());
    auto k = known.begin();
    for (const auto& d : listing) {
        if (d.type == 0)
            continue;
        while (k != known.end() && (*k)->name < d.name)
            sorted.push_back(*k++);
        if (k != known.end() && (*k)->name == d.name) {
            sorted.push_back(*k++);
            continue;
        }
        Entry* e = dir.make(d.name, &arena_);
        e->mode = d.type;
        sorted.push_back(e);
    }
    sorted.insert(sorted.end(), k, known.end());
    dir.below->next.store(0, std::memory_order_relaxed);
}

const std::string_view* ImageHost::link_target(const std::string& resolved, Entry& e) const
{
    if (!e.target_read) {
        if (cannot_learn())
            return nullptr;
        auto target = read_link(local(resolved));
        e.link_error = target ? 0 : errno;
        if (target) {
            char* text = static_cast<char*>(std::pmr::polymorphic_allocator<>(&arena_).allocate_bytes(target->size(), 1));
            std::copy(target->begin(), target->end(), text);
            e.target = std::string_view(text, target->size());
        }
        e.target_read = true;
    }
    if (e.link_error != 0) {
        errno = e.link_error;
        return nullptr;
    }
    return &e.target;
}

bool ImageHost::stat_mode(const std::string& resolved, Entry* e, mode_t& mode, bool whole) const
{
    if (e != nullptr && e->mode != 0 && !S_ISLNK(e->mode) && (e->whole_mode || !whole)) {
        mode = e->mode;
        return true;
    }
    struct stat st {};
    if (::stat(local(resolved).c_str(), &st) != 0)
        return false;
    if (e != nullptr && !S_ISLNK(e->mode) && may_learn) {
        e->mode = st.st_mode;
        e->whole_mode = true;
    }
    mode = st.st_mode;
    return true;
}

bool ImageHost::resolve_mode(const std::string& path, std::string& resolved, mode_t& mode, bool whole) const
{
    Entry* e = nullptr;
    return resolve(path, Last::follow, resolved, &e) && stat_mode(resolved, e, mode, whole);
}

// One resolution under way. `todo` holds the components still to take, the
// next one last: views into the path and into link targets, which stay put
// for the run. `done` holds the real directories below the root taken so
// far, then the last name, each with the length of its host path in `here`.
struct ImageHost::Walk {
    enum class Step { next, stop, fail };

    Walk(const ImageHost& image, const std::string& path)
        : image(image), todo(todo_room()), done(done_room()), want_dir(path.back() == '/')
    {
        todo.clear();
        done.clear();
        here.reserve(path.size() + 64);
        push(path);
    }

    // Takes the next component.
    Step take(Last last);
    // The entry the walk ended on (null for a missing last name).
    Entry* end() const { return missing ? nullptr : done.empty() ? image.top_.get() : done.back().second; }
    // Remembers for the link last in the path where it leads.
    void remember_last_link(Entry* e) const;

    const ImageHost& image;
    std::vector<std::string_view>& todo;
    std::vector<std::pair<std::size_t, Entry*>>& done;
    std::string here;
    const bool want_dir;  // a path ending in '/' names a directory
    bool missing = false;
    int links = 0;
    Entry* first_last_link = nullptr;  // the link last in the path, whose end is remembered
    int links_before = 0;              // the links followed before it

private:
    // The room of `todo` and `done`, kept by each thread for its walks.
    static std::vector<std::string_view>& todo_room()
    {
        thread_local std::vector<std::string_view> room;
        return room;
    }
    static std::vector<std::pair<std::size_t, Entry*>>& done_room()
    {
        thread_local std::vector<std::pair<std::size_t, Entry*>> room;
        return room;
    }
    // Adds the components of `p`, its first to be taken next.
    void push(std::string_view p);
    // Drops the last entry taken.
    void pop()
    {
        done.pop_back();
        here.resize(done.empty() ? 0 : done.back().first);
    }
    // Goes on through the link `e` just taken.
    Step through_link(Entry& e, bool is_last);
};

void ImageHost::Walk::push(std::string_view p)
{
    std::size_t end = p.size();
    while (end > 0) {
        std::size_t slash = p.rfind('/', end - 1);
        std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > start)
            todo.push_back(p.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        end = slash;
    }
}

ImageHost::Walk::Step ImageHost::Walk::take(Last last)
{
    std::string_view c = todo.back();
    todo.pop_back();
    if (c == ".")
        return Step::next;
    if (c == "..") {
        if (done.empty()) {  // above the image root
            errno = ENOENT;
            return Step::fail;
        }
        pop();
        return Step::next;
    }
    Entry& dir = done.empty() ? *image.top_ : *done.back().second;
    here += '/';
    here += c;
    bool is_last = todo.empty();
    Entry* e = image.child(dir, c, here);
    done.emplace_back(here.size(), e);
    if (e == nullptr) {
        if (errno == ENOENT && is_last && last == Last::may_be_missing && !want_dir) {
            missing = true;
            return Step::stop;
        }
        return Step::fail;
    }
    if (S_ISLNK(e->mode) && (!is_last || last == Last::follow || want_dir))
        return through_link(*e, is_last);
    if (!is_last && !S_ISDIR(e->mode)) {
        errno = ENOTDIR;
        return Step::fail;
    }
    return Step::next;
}

ImageHost::Walk::Step ImageHost::Walk::through_link(Entry& e, bool is_last)
{
    // A link last in a path that resolved before: straight to where it led.
    if (is_last && e.followed != nullptr && links + e.followed_links <= MAX_LINKS) {
        links += e.followed_links;
        here = e.followed->path();
        done.clear();
        if (e.followed != image.top_.get())
            done.emplace_back(here.size(), e.followed);
        return Step::stop;
    }
    if (is_last && first_last_link == nullptr) {
        first_last_link = &e;
        links_before = links;
    }
    if (++links > MAX_LINKS) {
        errno = ELOOP;
        return Step::fail;
    }
    const std::string_view* target = image.link_target(here, e);
    if (target == nullptr)
        return Step::fail;
    pop();
    if (target->empty()) {
        errno = ENOENT;
        return Step::fail;
    }
    if (target->front() == '/') {
        done.clear();
        here.clear();
    }
    push(*target);
    return Step::next;
}

void ImageHost::Walk::remember_last_link(Entry* e) const
{
    if (first_last_link == nullptr || e == nullptr || !may_learn)
        return;
    first_last_link->followed = e;
    first_last_link->followed_links = links - links_before;
}

bool ImageHost::resolve(const std::string& path, Last last, std::string& resolved, Entry** entry) const
{
    // An empty path names nothing, as on a host.
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return false;
    }
    Walk walk(*this, path);
    Walk::Step step = Walk::Step::next;
    while (step == Walk::Step::next && !walk.todo.empty())
        step = walk.take(last);
    if (step == Walk::Step::fail)
        return false;
    Entry* e = walk.end();
    walk.remember_last_link(e);
    if (walk.here.empty())
        walk.here.push_back('/');
    resolved.swap(walk.here);
    if (walk.want_dir) {
        mode_t mode = 0;
        if (!stat_mode(resolved, e, mode, false))
            return false;
        if (!S_ISDIR(mode)) {
            errno = ENOTDIR;
            return false;
        }
    }
    if (entry != nullptr)
        *entry = e;
    return true;
}

}  // namespace host
