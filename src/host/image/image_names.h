// What the image host knows of the names below its root, and how a request
// looks them up: with the names known so far, or learning what it must.
#pragma once

#include "host/image/image_host.h"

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

// Whether the resolution under way may learn what is not known yet (the
// names' lock is held alone), and whether it had to when it might not.
inline thread_local bool may_learn = true;
inline thread_local bool had_to_learn = false;

// True (errno EAGAIN) when the resolution under way may not learn: it ends,
// to be done again with the lock held alone.
inline bool cannot_learn()
{
    if (may_learn)
        return false;
    had_to_learn = true;
    errno = EAGAIN;
    return true;
}

// A resolution that learns nothing while it lives.
class looking_only {
public:
    looking_only()
    {
        may_learn = false;
        had_to_learn = false;
    }
    ~looking_only() { may_learn = true; }
    looking_only(const looking_only&) = delete;
    looking_only& operator=(const looking_only&) = delete;
};

template <typename F>
auto ImageHost::looked_up(F f) const -> decltype(f())
{
    {
        std::shared_lock<std::shared_mutex> hold(lock_);
        looking_only look;
        auto result = f();
        if (!had_to_learn)
            return result;
    }
    std::lock_guard<std::shared_mutex> hold(lock_);
    return f();
}

// Entries live in the host's arena for the run and are never freed one by
// one: the arena goes as a whole. An image may hold hundreds of thousands of
// names, so an entry keeps what it must and no more: its name and a link's
// target are views into the arena, and where a link leads is the entry it
// reached (its host path is found again from the directories above it).
struct ImageHost::Entry {
    // The entries of a directory in byte order of their names, and where to
    // look first: names are often asked for in that order.
    struct Below {
        explicit Below(std::pmr::memory_resource* arena) : sorted(arena) {}
        std::pmr::vector<Entry*> sorted;
        std::atomic<std::size_t> next{0};  // a guess only: resolutions side by side may move it
    };

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    std::string_view name;     // in the arena; empty for the root
    Entry* up = nullptr;       // the directory it is in; null for the root
    mode_t mode = 0;           // the file type (0 while unknown: the root before its stat)
    int link_error = 0;
    bool whole_mode = false;   // the permission bits too
    bool target_read = false;  // a link's target, or the error reading it gave
    bool listed = false;       // the kinds of the entries below taken from a listing
    unsigned char looked = 0;  // entries below that lstat found, up to 2
    std::string_view target;   // a link's target, in the arena
    // Where a link leads when it is the last name and followed to the end:
    // the entry, and the links it took.
    Entry* followed = nullptr;
    int followed_links = 0;
    Below* below = nullptr;  // in the arena

    // The entry of `name` below, or null.
    Entry* find(std::string_view name) const
    {
        if (below == nullptr)
            return nullptr;
        const auto& sorted = below->sorted;
        std::size_t next = below->next.load(std::memory_order_relaxed);
        std::size_t from = next > 0 ? next - 1 : 0, to = std::min(sorted.size(), next + 2);
        for (std::size_t k = from; k < to; k++)
            if (sorted[k]->name == name) {
                below->next.store(k + 1, std::memory_order_relaxed);
                return sorted[k];
            }
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const Entry* e, std::string_view n) { return e->name < n; });
        if (it == sorted.end() || (*it)->name != name)
            return nullptr;
        below->next.store(std::size_t(it - sorted.begin()) + 1, std::memory_order_relaxed);
        return *it;
    }

    // The entry of `name` below, made in `arena` when there is none yet.
    Entry& add(std::string_view name, std::pmr::memory_resource* arena)
    {
        if (below == nullptr)
            below = std::pmr::polymorphic_allocator<>(arena).new_object<Below>(arena);
        auto& sorted = below->sorted;
        auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                                   [](const Entry* e, std::string_view n) { return e->name < n; });
        if (it != sorted.end() && (*it)->name == name)
            return **it;
        Entry* e = make(name, arena);
        sorted.insert(it, e);
        return *e;
    }

    // A new entry below this one, its name copied into `arena`.
    Entry* make(std::string_view name, std::pmr::memory_resource* arena)
    {
        std::pmr::polymorphic_allocator<> a(arena);
        Entry* e = a.new_object<Entry>();
        char* text = static_cast<char*>(a.allocate_bytes(name.size(), 1));
        std::copy(name.begin(), name.end(), text);
        e->name = std::string_view(text, name.size());
        e->up = this;
        return e;
    }

    // The host path of the entry ("" for the root).
    std::string path() const
    {
        std::size_t size = 0;
        for (const Entry* e = this; e->up != nullptr; e = e->up)
            size += e->name.size() + 1;
        std::string out(size, '/');
        for (const Entry* e = this; e->up != nullptr; e = e->up) {
            size -= e->name.size();
            std::copy(e->name.begin(), e->name.end(), out.begin() + std::ptrdiff_t(size));
            --size;
        }
        return out;
    }
};

}  // namespace host
