// The one door to the host: every device node, link, directory, file, host
// command and library the program needs is reached through host::current().
// Functions that fail return -1 (or an empty optional / null) and set errno.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "mpi/records.h"

namespace host {

// SCSI pass-through flags
constexpr int USCSI_SILENT = 0x1;
constexpr int USCSI_DIAGNOSE = 0x2;
constexpr int USCSI_ISOLATE = 0x4;
constexpr int USCSI_READ = 0x8;
constexpr int USCSI_RQENABLE = 0x10000;

// The pass-through record (USCSICMD).
struct uscsi_cmd {
    int uscsi_flags = 0;
    short uscsi_status = 0;         // SCSI status byte of the command
    short uscsi_timeout = 0;        // seconds, 0 = driver default
    unsigned char* uscsi_cdb = nullptr;
    unsigned char* uscsi_bufaddr = nullptr;
    std::size_t uscsi_buflen = 0;
    std::size_t uscsi_resid = 0;    // bytes of the buffer not transferred
    unsigned char uscsi_cdblen = 0;
    unsigned char uscsi_rqlen = 0;      // request-sense buffer length
    unsigned char uscsi_rqstatus = 0;
    unsigned char uscsi_rqresid = 0;    // request-sense bytes not transferred
    unsigned char* uscsi_rqbuf = nullptr;
};

// Disk geometry (DKIOCG_PHYGEOM, DKIOCGGEOM).
struct dk_geom {
    std::uint16_t dkg_ncyl = 0;
    std::uint16_t dkg_nhead = 0;
    std::uint16_t dkg_nsect = 0;
};

// Partition information (DKIOCPARTINFO).
struct part_info {
    std::int64_t p_start = 0;
    std::int32_t p_length = 0;
};

constexpr int V_NUMPAR = 16;

// VTOC label as the label library reads it.
struct vtoc {
    struct partition {
        std::int32_t p_size = 0;
    };
    std::uint16_t v_nparts = 0;
    std::array<partition, V_NUMPAR> v_part{};
};

// EFI label as the label library allocates it.
struct dk_gpt {
    struct dk_part {
        std::uint64_t p_size = 0;
    };
    std::uint32_t efi_nparts = 0;
    std::vector<dk_part> efi_parts;  // efi_nparts entries
};

// One node of the device tree snapshot.
// A file being written under its final name's directory: the content goes
// into a new file, created there exclusively and through no link, which
// replaces the final name only on commit(). Dropped uncommitted, the new
// file is removed and the final name is left as it was.
class output_file {
public:
    virtual ~output_file() = default;
    virtual std::ostream& stream() = 0;
    // Completes the file and renames it over the final name; false (errno
    // set) when writing failed or the final name is no longer a regular
    // file or absent.
    virtual bool commit() = 0;
};

// The entry of a host name in the hosts table.
struct host_entry {
    std::string name;     // official name
    std::string address;  // first IPv4 address, dotted decimal
};

struct dev_node {
    std::string driver;
    int instance = -1;
    std::string path;                 // device path, without "/devices"
    std::vector<std::string> minors;  // minor names; empty when not attached
};

// The control node of an adapter port. Each request takes the adapter
// driver's own record (SYM_PASS_THRU, SYM_REG_ACCESS, SYM_GET_PROPERTY of
// mpi/records.h, encoded and decoded by mpi::encode and mpi::decode) as it
// goes to the driver, so a native layer issues the matching ioctl on the
// node, or packs what the record says into its own driver's request. The buffers the records point at belong to the
// caller; results are 0 when the driver completed the request, else -1 with
// errno.
class AdapterPort {
public:
    virtual ~AdapterPort() = default;
    virtual int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) = 0;       // 0x4806
    virtual int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) = 0;   // 0x4807
    virtual int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) = 0;    // 0x4805
};

// The multipath driver's control node.
class MultipathNode {
public:
    virtual ~MultipathNode() = default;
    // The client device path (below "/devices", beginning "/scsi_vhci/") of
    // the device at unit address `addr` under controller path `phci`;
    // 0 and `client` set, or -1 with errno.
    virtual int client_path(const std::string& phci, const std::string& addr, std::string& client) = 0;
};

// The longest one request to a device waits for its answer unless the run
// says otherwise (seconds), and what a host driver waits for a request that
// carries no time-out of its own when the run sets no limit.
constexpr unsigned DEFAULT_TIME_LIMIT = 30;
constexpr unsigned DRIVER_TIME_LIMIT = 60;

class Host {
public:
    virtual ~Host() = default;

    // The time limit of every request to a device (open, read, the disk
    // driver requests, the label and device-ID libraries), in seconds; 0
    // leaves it to the request's own time-out or the driver's default. A
    // request that gets no answer within its limit fails as the host driver
    // fails a command that timed out (-1 with EIO), after one line
    // "vesk: DEVICE: no answer in N s" (see message()). Set before requests
    // are made; requests may come from several threads at once. A host
    // that passes requests on to another passes the limit on too.
    virtual void set_time_limit(unsigned seconds) { time_limit_.store(seconds, std::memory_order_relaxed); }
    unsigned time_limit() const { return time_limit_.load(std::memory_order_relaxed); }
    // The limit of one request whose own time-out is `own` seconds (0 or
    // less: none): the shorter of that and the run's, the driver's default
    // when neither is set.
    unsigned limit_for(long own) const;

    // Device nodes, opened read-only and non-blocking.
    virtual int open_node(const std::string& path) = 0;
    virtual int close_node(int fd) = 0;
    virtual off_t lseek(int fd, off_t offset, int whence) = 0;
    virtual ssize_t read(int fd, void* buf, std::size_t count) = 0;

    // Disk driver requests.
    virtual int uscsi(int fd, uscsi_cmd& cmd) = 0;                        // USCSICMD
    virtual int dkio_phygeom(int fd, dk_geom& geom) = 0;                  // DKIOCG_PHYGEOM
    virtual int dkio_geom(int fd, dk_geom& geom) = 0;                     // DKIOCGGEOM
    virtual int dkio_partinfo(int fd, part_info& info) = 0;               // DKIOCPARTINFO
    virtual int dkio_mboot(int fd, std::array<unsigned char, 512>& sector) = 0;  // DKIOCGMBOOT

    // Label and device-ID libraries.
    virtual int read_vtoc(int fd, vtoc& label) = 0;
    virtual int efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label) = 0;
    // 0 and the encoded ID (empty optional when it cannot be encoded), or
    // non-zero when the disk has no device ID.
    virtual int devid_get(int fd, std::optional<std::string>& encoded) = 0;

    // The log page `id` of the NVMe controller of a namespace's node: 0 and
    // the page's first `page.size()` bytes, or -1 with errno (ENOTTY for a
    // node that is no NVMe namespace).
    virtual int nvme_log(int fd, unsigned char id, std::span<unsigned char> page);

    // Standard input is a terminal (TCGETA on descriptor 0 succeeds).
    virtual bool stdin_is_terminal() = 0;

    // Naming and files; every path is a host path.
    virtual std::optional<std::string> realpath(const std::string& path) = 0;
    virtual std::optional<std::string> readlink(const std::string& path) = 0;
    // Entry names in directory order, without "." and "..".
    virtual std::optional<std::vector<std::string>> list_dir(const std::string& path) = 0;
    virtual bool access(const std::string& path, int mode) = 0;  // R_OK, W_OK, X_OK, F_OK
    virtual bool is_directory(const std::string& path) = 0;
    // Every path of the tree below and including `path`, as `find PATH -print` lists them.
    virtual std::vector<std::string> find(const std::string& path) = 0;
    virtual std::unique_ptr<std::istream> open_input(const std::string& path) = 0;
    // A new file for `path` (see output_file); null (errno set) when its
    // directory is missing or not writable (a link to a directory counts as
    // that directory), or when `path` exists and is not a regular file (a
    // link at `path` is never followed).
    virtual std::unique_ptr<output_file> create_output(const std::string& path) = 0;

    // Device tree snapshot; empty optional when it cannot be taken.
    virtual std::optional<std::vector<dev_node>> devinfo_snapshot() = 0;
    // The nodes of a snapshot handed to `visit` one by one, in order, none
    // of them kept; false when it cannot be taken. The snapshot is the
    // same as devinfo_snapshot() gives (which this walks by default).
    virtual bool devinfo_walk(const std::function<void(const dev_node&)>& visit);

    // Standard output of a host command run without arguments; empty
    // optional when it cannot be run.
    virtual std::optional<std::string> run_command(const std::string& path) = 0;

    // Adapter control nodes, opened for reading and writing; null with
    // errno when the node does not open.
    virtual std::unique_ptr<AdapterPort> open_adapter(const std::string& path);
    virtual std::unique_ptr<MultipathNode> open_multipath(const std::string& path);

    // The name the host's own operating system gives the disk of a device
    // path ("/dev/sdc" on Linux); empty where there is no other name (a
    // host image).
    virtual std::string os_device_name(const std::string& path);

    // The directory of the host image in which the host paths are looked
    // up, as VESK_ROOT named it; empty for a live host (and for a recording
    // host, which creates no file).
    virtual std::string image_dir() const;

    // The world-wide name of the logical unit of a device path as the host
    // keeps it, without asking the disk: "0x" and the hex digits of its NAA
    // (or EUI-64) identifier; empty where the host tells none.
    virtual std::string disk_wwn(const std::string& path);

    // The device path of the disk that the host's kernel calls `name` in
    // its messages, where it names disks otherwise than by device path (on
    // Linux the block device "sdc" or a partition of it "sdc1", the SCSI
    // address "2:0:3:0", the ATA device "ata3.00", the SAS address
    // "0x5000c50012345678" of an end device); none when no disk has it.
    virtual std::optional<std::string> kernel_disk(const std::string& name);

    // The host's block devices that are no disks of this program, each with
    // why it is not one ("vda", "virtio"); empty where there are none or the
    // host cannot tell.
    struct unshown_device {
        std::string name, why;
    };
    virtual std::vector<unshown_device> devices_not_shown();

    // What the host reads for the file `path` where that is not a file of
    // that name (a Linux host's /var/adm/messages: /var/log/syslog, or the
    // kernel lines of the systemd journal); none otherwise.
    virtual std::optional<std::string> source_of(const std::string& path);

    virtual std::optional<std::string> hostname() = 0;
    // The hosts-table entry of a host name.
    virtual std::optional<host_entry> host_by_name(const std::string& name) = 0;
    // The current time.
    virtual std::time_t now() = 0;

private:
    std::atomic<unsigned> time_limit_{DEFAULT_TIME_LIMIT};
};

// The requests every host layer answers itself: all that Host leaves to its
// layers and those a layer always has an answer of its own for. A layer's
// class names this once among its public members and declares beside it
// only what it answers besides (the time limit passed on, multipath nodes,
// an image directory, a log file's source).
#define VESK_HOST_LAYER_REQUESTS                                                               \
    int open_node(const std::string& path) override;                                           \
    int close_node(int fd) override;                                                           \
    off_t lseek(int fd, off_t offset, int whence) override;                                    \
    ssize_t read(int fd, void* buf, std::size_t count) override;                               \
                                                                                               \
    int uscsi(int fd, uscsi_cmd& cmd) override;                                                \
    int dkio_phygeom(int fd, dk_geom& geom) override;                                          \
    int dkio_geom(int fd, dk_geom& geom) override;                                             \
    int dkio_partinfo(int fd, part_info& info) override;                                       \
    int dkio_mboot(int fd, std::array<unsigned char, 512>& sector) override;                   \
                                                                                               \
    int read_vtoc(int fd, vtoc& label) override;                                               \
    int efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label) override;                   \
    int devid_get(int fd, std::optional<std::string>& encoded) override;                       \
    int nvme_log(int fd, unsigned char id, std::span<unsigned char> page) override;            \
                                                                                               \
    bool stdin_is_terminal() override;                                                         \
                                                                                               \
    std::optional<std::string> realpath(const std::string& path) override;                     \
    std::optional<std::string> readlink(const std::string& path) override;                     \
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override;        \
    bool access(const std::string& path, int mode) override;                                   \
    bool is_directory(const std::string& path) override;                                       \
    std::vector<std::string> find(const std::string& path) override;                           \
    std::unique_ptr<std::istream> open_input(const std::string& path) override;                \
    std::unique_ptr<output_file> create_output(const std::string& path) override;              \
                                                                                               \
    std::optional<std::vector<dev_node>> devinfo_snapshot() override;                          \
    bool devinfo_walk(const std::function<void(const dev_node&)>& visit) override;             \
    std::optional<std::string> run_command(const std::string& path) override;                  \
    std::unique_ptr<AdapterPort> open_adapter(const std::string& path) override;               \
                                                                                               \
    std::string os_device_name(const std::string& path) override;                              \
    std::string disk_wwn(const std::string& path) override;                                    \
    std::optional<std::string> kernel_disk(const std::string& name) override;                  \
    std::vector<unshown_device> devices_not_shown() override;                                  \
                                                                                               \
    std::optional<std::string> hostname() override;                                            \
    std::optional<host_entry> host_by_name(const std::string& name) override;                  \
    std::time_t now() override

// " (in the host image DIR)" after a host path that a message names, when
// the host is an image; empty for a live host.
std::string in_image_note();

// Where a host image keeps the block devices its host said are no disks:
// one line "NAME WHY" each.
inline constexpr const char* not_shown_file = "/var/lib/vesk/not-shown";

// A line the host layer has to tell (a model it cannot read, a device that
// did not answer), without its line feed. It goes to the receiver installed
// on the calling thread (see message_receiver), else to standard error after
// standard output is flushed.
void message(const std::string& line);

// A request to `device` got no answer within `limit` seconds: the line
// "vesk: DEVICE: no answer in N s" through message(), and one more on this
// thread's count of unanswered requests.
void no_answer(const std::string& device, unsigned limit);
// A request not made, as its device gave no answer to an earlier one: one
// more on this thread's count, without another line.
void no_answer_again(unsigned limit);
// The requests made on this thread that got no answer in time, so far, and
// the time limit of the last of them. A caller that compares the count
// before and after a request knows whether the request ran out of time.
unsigned long no_answers();
unsigned last_no_answer_limit();

// While it lives, the lines message() gets on this thread go to `to`
// instead: a disk asked on a thread of its own keeps its lines with the rest
// of what it has to say.
class message_receiver {
public:
    explicit message_receiver(std::function<void(const std::string&)> to);
    ~message_receiver();
    message_receiver(const message_receiver&) = delete;
    message_receiver& operator=(const message_receiver&) = delete;

private:
    std::function<void(const std::string&)> previous_;
};

// The host of this run. select_host() must have succeeded before.
Host& current();

// Chooses the host from the environment (VESK_ROOT). On failure returns the
// one-line message to print and leaves no host selected.
std::optional<std::string> select_host();

// Installs a host (tests); returns the previous one.
std::unique_ptr<Host> install(std::unique_ptr<Host> h);

// While it lives, current() is `h` (a run made on a host of its caller's,
// such as each run of a capture); then the host before it again.
class run_host {
public:
    explicit run_host(Host& h);
    ~run_host();
    run_host(const run_host&) = delete;
    run_host& operator=(const run_host&) = delete;

private:
    Host* previous_;
};

// Changes whenever a host is installed: what a module remembers of the host
// holds while the number stays the same (one run).
unsigned long generation();

// The effective user id of this process.
unsigned effective_uid();

// Standard output (standard error) of this process is a terminal.
bool stdout_is_terminal();
bool stderr_is_terminal();

// The errno of a request that found a FIFO, a device or a socket where a
// regular file must be (a log, an attribute, a model, an output name). No
// errno of the system means that, so the layer's callers say it through
// reason_text().
constexpr int NOT_REGULAR = 0x10000;

// What an errno value means, as strerror() says it; "not a regular file"
// for NOT_REGULAR.
std::string reason_text(int error);

// Symbolic errno names of this machine.
std::optional<int> errno_from_name(const std::string& name);
// The symbolic name of an errno value, the first where a value has two.
std::optional<std::string> errno_name(int value);

}  // namespace host

namespace host {

// A device node descriptor, closed when it goes out of scope (also after a
// failed open).
class node_fd {
public:
    explicit node_fd(const std::string& path) : fd_(current().open_node(path)) {}
    ~node_fd() { current().close_node(fd_); }
    node_fd(const node_fd&) = delete;
    node_fd& operator=(const node_fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace host
