// The names part of a recording: what the inner host's names show of the
// paths the program asked, and the resolution the image host will make of
// them.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "capture/recording_state.h"

namespace host {

namespace {

constexpr int MAX_LINKS = 40;  // as the image host follows them

// The components of a path in the order they are taken, the first last.
void push_components(std::vector<std::string>& todo, const std::string& p)
{
    std::size_t end = p.size();
    while (end > 0) {
        std::size_t slash = p.rfind('/', end - 1);
        std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start)
            todo.push_back(p.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

// The root is the empty string here: "/a/b" gives "/a", "/a" gives "", and "" stays "".
std::string parent_of(const std::string& here)
{
    std::size_t slash = here.rfind('/');
    return slash == std::string::npos ? std::string() : here.substr(0, slash);
}

}  // namespace

const std::vector<std::string>& held_lines::tell()
{
    if (receiver_) {
        int error = errno;
        // The receiver goes before the lines are told, since its callback appends to lines_, which
        // the loop below walks. A null receiver_ also marks the telling as done, so a later call
        // or the destructor tells nothing twice.
        receiver_.reset();
        for (const std::string& l : lines_)
            message(l);
        errno = error;
    }
    return lines_;
}

// A time-out line anywhere in the list wins over the first line. Without one, `lines` must not be
// empty, since front() is taken.
std::string told(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        if (l.find(": no answer in ") != std::string::npos)
            return "no answer in time";
    return "the host said: " + lines.front();
}

// Works on the text alone and asks no host, so links are not followed: "/a/./b//../c/" gives
// "/a/c". A ".." at the root stays at the root, where walk fails with ENOENT.
std::string lexical_path(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::vector<std::string> todo;
    push_components(todo, path);
    std::string here;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == ".")
            continue;
        if (c == "..")
            here = parent_of(here);
        else
            here += "/" + c;
    }
    return here.empty() ? "/" : here;
}

// A missing name is kept as a fact too, so it is not asked again. The reference stays valid while
// other facts are added, as map nodes do not move, but imply may overwrite the value behind it.
const name_fact& recording_state::fact(Host& inner, const std::string& real)
{
    auto it = facts.find(real);
    if (it != facts.end())
        return it->second;
    // Only the names are asked: a link first, since the other tests follow it.
    name_fact f;
    if (auto target = inner.readlink(real)) {
        f.what = name_fact::kind::link;
        f.target = *target;
    } else if (inner.is_directory(real)) {
        f.what = name_fact::kind::directory;
    } else if (inner.access(real, F_OK)) {
        f.what = name_fact::kind::file;
    }
    return facts.emplace(real, std::move(f)).first->second;
}

name_fact::kind recording_state::kind_of(const std::string& real) const
{
    if (real == "/")
        return name_fact::kind::directory;
    auto it = facts.find(real);
    return it == facts.end() ? name_fact::kind::missing : it->second.what;
}

// Failures are kept in `walks` beside successes, and follow_last is part of the key because the
// same path may end at a link or at its target.
std::optional<std::string> recording_state::walk(Host& inner, const std::string& path, bool follow_last,
                                                      int& error)
{
    auto key = std::make_pair(path, follow_last);
    if (auto it = walks.find(key); it != walks.end()) {
        error = it->second.second;
        return it->second.first;
    }
    auto fail = [&](int e) -> std::optional<std::string> {
        error = e;
        walks[key] = {std::nullopt, e};
        return std::nullopt;
    };
    if (path.empty() || path.find('\0') != std::string::npos)
        return fail(ENOENT);
    // A trailing slash leaves no component behind, so it is remembered here: it makes a last link
    // be followed even without follow_last, and the result must then be a directory.
    bool want_dir = path.back() == '/';
    std::vector<std::string> todo;
    push_components(todo, path);
    std::string here;  // "" for the root
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c == ".")
            continue;
        if (c == "..") {
            if (here.empty())  // above the root
                return fail(ENOENT);
            here = parent_of(here);
            continue;
        }
        std::string next = here + "/" + c;
        bool last = todo.empty();
        // A name longer than a directory entry can be is refused as such.
        if (c.size() > NAME_MAX)
            return fail(ENAMETOOLONG);
        const name_fact& f = fact(inner, next);
        if (f.what == name_fact::kind::missing)
            return fail(ENOENT);
        if (f.what == name_fact::kind::link && (!last || follow_last || want_dir)) {
            if (++links > MAX_LINKS)
                return fail(ELOOP);
            if (f.target.empty())
                return fail(ENOENT);
            // A relative target goes on from the link's own directory, which `here` still holds;
            // an absolute one starts at the root. With `here` "/a", the target "../b" and "c" left
            // over, the stack gives "..", "b", "c", and the walk ends at "/b/c".
            if (f.target.front() == '/')
                here.clear();
            push_components(todo, f.target);
            continue;
        }
        if (!last && f.what != name_fact::kind::directory)
            return fail(ENOTDIR);
        here = std::move(next);
    }
    std::string resolved = here.empty() ? "/" : here;
    if (want_dir && kind_of(resolved) != name_fact::kind::directory)
        return fail(ENOTDIR);
    error = 0;
    walks[key] = {resolved, 0};
    return resolved;
}

bool recording_state::imply(const std::string& path, name_fact::kind what)
{
    std::string p = lexical_path(path);
    if (p.empty() || p == "/" || (kind_of(p) != name_fact::kind::missing && kind_of(p) != what))
        return false;
    // Only names seen missing become directories: a file or a link above
    // the path says the answers do not agree.
    std::vector<std::string> made;
    for (std::string up = parent_of(p); !up.empty(); up = parent_of(up)) {
        name_fact::kind k = kind_of(up);
        if (k == name_fact::kind::directory)
            break;
        if (k != name_fact::kind::missing)
            return false;
        made.push_back(up);
    }
    // Facts are written only after the whole way up has been checked, so a refusal changes
    // nothing. For "/a/b/c" under a known directory "/a", only "/a/b" is made on the way.
    for (const std::string& up : made)
        facts[up] = name_fact{name_fact::kind::directory, {}};
    facts[p] = name_fact{what, {}};
    // What resolved before may resolve otherwise now.
    walks.clear();
    return true;
}

std::optional<std::string> recording_state::resolved(Host& inner, const std::string& path, bool follow_last,
                                                          name_fact::kind what)
{
    int error = 0;
    auto mine = walk(inner, path, follow_last, error);
    if (mine && kind_of(*mine) == what)
        return mine;
    // The answer says it is there: the names on the way did not show it.
    if (!mine && imply(path, what))
        return lexical_path(path);
    return std::nullopt;
}

void device_seen::line(const std::string& request, const std::string& text)
{
    auto [it, added] = lines.emplace(request, text);
    if (!added && it->second != text)
        fault(request, "answered differently at different times");
}

void device_seen::contents(std::uint64_t offset, const unsigned char* data, std::size_t n)
{
    if (n == 0)
        return;
    std::string add(reinterpret_cast<const char*>(data), n);
    std::uint64_t start = offset, end = offset + n;
    // The runs that overlap or touch [start, end) are joined into one.
    auto it = bytes.upper_bound(start);
    // upper_bound finds the first run starting after `start`; the one before it may still reach
    // `start`. Since stored runs never touch, no earlier one can.
    if (it != bytes.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.size() >= start)
            it = before;
    }
    std::string joined;
    std::uint64_t joined_start = start;
    bool differ = false;
    // With runs [0, 8) and [12, 16) held and a read of [4, 12), the first is compared over 4 to 7
    // and gives bytes 0 to 3 to `joined`, the second is appended to `add`, and one run [0, 16)
    // remains. Where bytes differ, the newer read is kept.
    while (it != bytes.end() && it->first <= end) {
        std::uint64_t run = it->first;
        const std::string& have = it->second;
        // The overlap must read alike.
        std::uint64_t from = std::max(run, start), to = std::min<std::uint64_t>(run + have.size(), end);
        if (from < to && have.compare(from - run, to - from, add, from - start, to - from) != 0)
            differ = true;
        if (run < joined_start) {
            joined = have.substr(0, joined_start - run) + joined;
            joined_start = run;
        }
        if (run + have.size() > end)
            add += have.substr(end - run);
        end = std::max<std::uint64_t>(end, run + have.size());
        it = bytes.erase(it);
    }
    bytes.emplace(joined_start, joined + add);
    if (differ)
        fault("read " + std::to_string(offset), "contents differ from an earlier read");
}

}  // namespace host
