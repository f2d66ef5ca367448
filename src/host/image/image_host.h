// Host layer over a host image: a directory that stands for the host's "/".
// Requests may come from several threads at once and are answered side by
// side: a device's model is read at the open and never changed after, so
// requests share it without a lock; what changes is kept under locks of its
// own (the names resolved, the table of open nodes, each node's offset),
// and a device that is slow to answer waits outside them all.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "host/host.h"
#include "host/image/model.h"

namespace host {

class EmulatedAdapter;
struct dir_entry;

// One line of etc/path_to_inst as the snapshot takes it: the node it names
// (without minors), or nothing for a malformed line.
std::optional<dev_node> parse_inst_line(std::string_view line);
// The longest line of etc/path_to_inst, etc/nodename and etc/hosts taken
// whole; a longer one is cut.
constexpr std::size_t MAX_INST_LINE = 64 * 1024;

class ImageHost : public Host {
public:
    explicit ImageHost(std::string root);
    ~ImageHost() override;

    // Whether slow devices are waited for in earnest (the default). Turned
    // off (fuzz targets), every request ends at once as its wait would have
    // ended: a timed-out one still fails with its line.
    static void set_real_waits(bool real);

    // Of these, os_device_name() is the `osname` of the model of the node
    // the path resolves to; disk_wwn() the model's `wwn`, else the NAA
    // designator of the logical unit in its VPD page 0x83; kernel_disk()
    // comes from the disk models' `kernel` lines and the name of their
    // `osname`, devices_not_shown() from the lines "NAME WHY" of
    // not_shown_file.
    VESK_HOST_LAYER_REQUESTS;
    std::unique_ptr<MultipathNode> open_multipath(const std::string& path) override;
    std::string image_dir() const override;

private:
    // An open device: its model, the path it was opened by and the host path
    // that resolved to.
    struct Device {
        Model model;
        std::string path;
        std::string resolved;
    };
    // An open node: its device, and its offset under a lock of the node's own.
    struct OpenNode {
        std::shared_ptr<const Device> device;
        std::mutex lock;
        off_t offset = 0;
    };

    // How the last component of a path is taken.
    enum class Last { follow, keep, may_be_missing };

    // What is known of one resolved host path: a tree of them under the root.
    struct Entry;
    // One resolution under way (resolve()).
    struct Walk;

    // Resolves a host path to the host path of what it names, following
    // links inside the image; false with errno when it does not resolve.
    // `entry` is what the resolved path names (null for a missing last name).
    bool resolve(const std::string& path, Last last, std::string& resolved, Entry** entry = nullptr) const;
    // resolve() with the last link followed, and the mode stat gives: the
    // file type, and the permission bits too when `whole` is set.
    bool resolve_mode(const std::string& path, std::string& resolved, mode_t& mode, bool whole = false) const;
    // The entry of `name` below `dir`, whose host path is `here` (the
    // name's host path); lstat looks once, a listing answers for the rest.
    Entry* child(Entry& dir, std::string_view name, const std::string& here) const;
    // Takes the kinds of a directory's entries from a listing of it.
    void seed(Entry& dir, const std::vector<dir_entry>& listing) const;
    // The target of the link `e` at `resolved`, read once; null with errno.
    const std::string_view* link_target(const std::string& resolved, Entry& e) const;
    // The mode stat gives for the resolved path of `e`.
    bool stat_mode(const std::string& resolved, Entry* e, mode_t& mode, bool whole) const;
    // The path on this machine of a resolved host path.
    std::string local(const std::string& resolved) const;
    // The open node `fd`; null with EBADF.
    std::shared_ptr<OpenNode> node(int fd) const;
    // The device of `fd`; null with EBADF.
    std::shared_ptr<const Device> device(int fd) const;
    // f() (a resolution of names, and what is read beside it) with the names
    // known so far, under the names' lock shared with other readers; when
    // it needs a name not known yet, a link not read yet, once more under
    // the lock held alone, learning them.
    template <typename F>
    auto looked_up(F f) const -> decltype(f());
    // Waits for the answer of one request to `d` whose own time-out is
    // `own` seconds; false with EIO (and the line said) when none comes in
    // time.
    bool answered(const Model& m, const std::string& path, long own) const;
    // One request to the device of `fd` whose own time-out is `own`
    // seconds: answered by `f` once the device answers; -1 with EBADF for a
    // descriptor not open, `failed` with EIO when no answer comes in time.
    template <typename F>
    int ask(int fd, long own, F f, int failed = -1);
    // open_input() with the lock held.
    std::unique_ptr<std::istream> input(const std::string& path);
    // The adapter of a control node file; null with errno, and the model
    // error line on standard error for a model it cannot read.
    std::unique_ptr<EmulatedAdapter> adapter(const std::string& path);
    void find_below(const std::string& shown, const std::string& resolved,
                    std::vector<std::string>& out) const;

    std::string root_;
    std::atomic<bool> inst_faults_told_ = false;  // the malformed path_to_inst lines, told once a run
    class NodeTable;
    std::unique_ptr<NodeTable> nodes_;
    mutable std::shared_mutex lock_;  // the names resolved: what is below
    mutable std::pmr::monotonic_buffer_resource arena_;  // what resolves, remembered for the run
    std::unique_ptr<Entry> top_;                         // the root
    class AdapterModels;
    std::shared_ptr<AdapterModels> adapter_models_;  // shared with the adapters of open nodes

    std::mutex kernel_lock_;  // kernel_names_
    // The device paths of the disks of /dev/rdsk by the kernel's names for
    // them, gathered at the first question.
    std::optional<std::map<std::string, std::string>> kernel_names_;
};

}  // namespace host
