// A host whose answers a test sets per request; everything unset fails
// with ENOTTY (requests) or ENOENT (names).
#pragma once

#include <algorithm>
#include <cerrno>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "host/image/adapter_model.h"
#include "host/host.h"

// Answers host requests from memory, so that tests run without devices. Requests on an open node
// go to a hook when the test has set one, and path queries are looked up in maps keyed by the
// exact path string. All nodes share one descriptor, one disk image and one read position.
// ScopedHost below puts such a host in place and restores the previous one when it is destroyed.
struct FakeHost : host::Host {
    std::function<int(int, host::uscsi_cmd&)> on_uscsi;
    std::function<int(int, host::dk_geom&)> on_phygeom, on_geom;
    std::function<int(int, host::part_info&)> on_partinfo;
    std::function<int(int, std::array<unsigned char, 512>&)> on_mboot;
    std::function<int(int, host::vtoc&)> on_read_vtoc;
    std::function<int(int, std::unique_ptr<host::dk_gpt>&)> on_efi;
    std::function<int(int, std::optional<std::string>&)> on_devid;
    std::map<std::string, std::string> files;     // host path -> content
    std::map<std::string, std::string> commands;  // host path -> output
    std::map<std::string, std::string> resolved;  // link path -> realpath
    std::map<std::string, std::string> targets;   // link path -> readlink text
    std::map<std::string, std::vector<std::string>> dirs;  // directory -> entries
    std::vector<std::string> tree;                // what find("/devices") lists
    std::map<std::string, std::string> adapters;  // control node path -> adapter model
    // Counted on entry, so calls that find nothing or fail are included.
    int finds = 0, runs = 0;                      // find and run_command calls
    std::string disk;                             // bytes read() returns
    off_t pos = 0;
    bool terminal = false;

    static int fail(int e) { errno = e; return -1; }

    std::set<std::string> unopenable;             // device nodes that do not open
    // Any path not listed in unopenable opens, known or not, always as descriptor 3, so a hook
    // cannot tell two nodes apart by its fd argument. Opening does not rewind pos.
    int open_node(const std::string& p) override { return unopenable.count(p) ? fail(ENXIO) : 3; }
    int close_node(int) override { return 0; }
    // The whence argument is ignored: each offset is taken as absolute.
    off_t lseek(int, off_t offset, int) override { return pos = offset; }
    ssize_t read(int, void* buf, std::size_t count) override
    {
        // This check must come before the subtraction below, which would wrap around if pos were
        // past the end.
        if (pos >= static_cast<off_t>(disk.size()))
            return 0;
        // Reads stop short at the end of the image: with 1000 bytes, pos 512 and count 1024, n is
        // 488, pos becomes 1000 and the next read returns 0.
        std::size_t n = std::min(count, disk.size() - static_cast<std::size_t>(pos));
        disk.copy(static_cast<char*>(buf), n, static_cast<std::size_t>(pos));
        pos += static_cast<off_t>(n);
        return static_cast<ssize_t>(n);
    }
    int uscsi(int fd, host::uscsi_cmd& c) override { return on_uscsi ? on_uscsi(fd, c) : fail(ENOTTY); }
    int dkio_phygeom(int fd, host::dk_geom& g) override { return on_phygeom ? on_phygeom(fd, g) : fail(ENOTTY); }
    int dkio_geom(int fd, host::dk_geom& g) override { return on_geom ? on_geom(fd, g) : fail(ENOTTY); }
    int dkio_partinfo(int fd, host::part_info& p) override { return on_partinfo ? on_partinfo(fd, p) : fail(ENOTTY); }
    int dkio_mboot(int fd, std::array<unsigned char, 512>& s) override { return on_mboot ? on_mboot(fd, s) : fail(ENOTTY); }
    // Without a hook, this call and the two after it report failure by return value alone and
    // leave errno as it was.
    int read_vtoc(int fd, host::vtoc& v) override { return on_read_vtoc ? on_read_vtoc(fd, v) : -4; }
    int efi_alloc_and_read(int fd, std::unique_ptr<host::dk_gpt>& e) override { return on_efi ? on_efi(fd, e) : -4; }
    int devid_get(int fd, std::optional<std::string>& id) override { return on_devid ? on_devid(fd, id) : -1; }
    bool stdin_is_terminal() override { return terminal; }
    // Returns a copy of the entry, or sets errno to e when the key is missing. An entry with an
    // empty value still counts as found, so empty command output differs from a command that
    // fails.
    template <class Map>
    static std::optional<typename Map::mapped_type> lookup(const Map& m, const std::string& key, int e)
    {
        auto it = m.find(key);
        if (it == m.end()) { errno = e; return std::nullopt; }
        return it->second;
    }
    std::optional<std::string> realpath(const std::string& p) override { return lookup(resolved, p, ENOENT); }
    std::optional<std::string> readlink(const std::string& p) override { return lookup(targets, p, EINVAL); }
    std::optional<std::vector<std::string>> list_dir(const std::string& p) override { return lookup(dirs, p, ENOENT); }
    // The mode is ignored, and only files and commands count: a path present just in dirs or
    // resolved is reported as inaccessible.
    bool access(const std::string& p, int) override { return files.count(p) || commands.count(p); }
    bool is_directory(const std::string&) override { return false; }
    std::vector<std::string> find(const std::string& p) override
    {
        finds++;
        return p == "/devices" ? tree : std::vector<std::string>{};
    }
    std::unique_ptr<std::istream> open_input(const std::string& p) override
    {
        auto it = files.find(p);
        if (it == files.end()) { errno = ENOENT; return nullptr; }
        // The stream holds its own copy of the content, so every open starts at the beginning and
        // later changes to files do not reach it.
        return std::make_unique<std::istringstream>(it->second);
    }
    std::unique_ptr<host::output_file> create_output(const std::string&) override { errno = EROFS; return nullptr; }
    // Unset means the snapshot fails, while an empty vector is a successful snapshot without
    // nodes.
    std::optional<std::vector<host::dev_node>> snapshot;  // the device tree, when it can be taken
    std::optional<std::vector<host::dev_node>> devinfo_snapshot() override { return snapshot; }
    std::optional<std::string> run_command(const std::string& p) override
    {
        runs++;
        return lookup(commands, p, ENOENT);
    }
    // Parses the model text again on each call and hands the caller a new adapter. An unknown path
    // gives ENOENT and text that does not parse gives EINVAL; the details in fault are dropped.
    std::unique_ptr<host::EmulatedAdapter> adapter(const std::string& p)
    {
        auto it = adapters.find(p);
        if (it == adapters.end()) { errno = ENOENT; return nullptr; }
        host::ModelFault fault;
        auto m = host::parse_adapter_model(it->second, fault);
        if (!m) { errno = EINVAL; return nullptr; }
        return std::make_unique<host::EmulatedAdapter>(std::move(*m));
    }
    std::unique_ptr<host::AdapterPort> open_adapter(const std::string& p) override { return adapter(p); }
    std::unique_ptr<host::MultipathNode> open_multipath(const std::string& p) override { return adapter(p); }
    std::optional<std::string> hostname() override { return std::nullopt; }
    std::optional<host::host_entry> host_by_name(const std::string&) override { return std::nullopt; }
    std::time_t now() override { return 0; }
};

// Installs a host of type H for the life of the object.
template <class H = FakeHost>
struct ScopedHost {
    // Must stay declared before saved, whose initializer uses it. The installed unique_ptr owns
    // the host, so this pointer only gives the test access to it.
    H* fake = new H;
    std::unique_ptr<host::Host> saved = host::install(std::unique_ptr<host::Host>(fake));
    // Putting the saved host back returns the fake, which is deleted as the discarded result, so
    // nothing may use fake afterwards. Nested scopes have to end in reverse order for the right
    // host to return.
    ~ScopedHost() { host::install(std::move(saved)); }
    H* operator->() { return fake; }
};
using ScopedFakeHost = ScopedHost<>;
