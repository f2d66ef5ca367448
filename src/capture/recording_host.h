// A host that passes every request on to another host and keeps each answer,
// so that what the program saw can be written as a host image that answers
// the same (a capture).
//
// Nothing is sent to a device that the program did not ask for: what the
// recorder needs beyond the answers themselves (the links and directories
// on the way to a path, whether a file is there) it asks of the inner
// host's names, never of its devices. A request that a device answered
// well before is answered again from the record, so every run of a capture
// sees one answer and a live disk is asked once; a failed one is asked
// again. Requests may come from several threads at once.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "capture/image_tree.h"

namespace host {

struct recording_state;

class RecordingHost : public Host {
public:
    // `clock`, when given, is the time every now() answers; else the inner
    // host's first answer is kept and given for the whole capture.
    explicit RecordingHost(std::unique_ptr<Host> inner, std::optional<std::time_t> clock = std::nullopt);
    ~RecordingHost() override;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // A new run of the program begins.
    void begin_pass();

    // Adapter ports are passed on as they are, their answers not kept (a
    // host used only to keep the runs' pages off the inner host). Set
    // before any request.
    void pass_adapters_through() { adapters_through_ = true; }

    // The image of everything recorded so far; every answer the image
    // language cannot say adds one line to `unsaid` ("NODE: REQUEST: why").
    image_tree image(std::vector<std::string>& unsaid) const;

    // The host passed through (the capture gives it back when done); no
    // request may come after it, image() still may.
    std::unique_ptr<Host> release_inner();

    void set_time_limit(unsigned seconds) override;

    int open_node(const std::string& path) override;
    int close_node(int fd) override;
    off_t lseek(int fd, off_t offset, int whence) override;
    ssize_t read(int fd, void* buf, std::size_t count) override;

    int uscsi(int fd, uscsi_cmd& cmd) override;
    int dkio_phygeom(int fd, dk_geom& geom) override;
    int dkio_geom(int fd, dk_geom& geom) override;
    int dkio_partinfo(int fd, part_info& info) override;
    int dkio_mboot(int fd, std::array<unsigned char, 512>& sector) override;

    int read_vtoc(int fd, vtoc& label) override;
    int efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label) override;
    int devid_get(int fd, std::optional<std::string>& encoded) override;
    int nvme_log(int fd, unsigned char id, std::span<unsigned char> page) override;

    bool stdin_is_terminal() override;

    std::optional<std::string> realpath(const std::string& path) override;
    std::optional<std::string> readlink(const std::string& path) override;
    std::optional<std::vector<std::string>> list_dir(const std::string& path) override;
    bool access(const std::string& path, int mode) override;
    bool is_directory(const std::string& path) override;
    std::vector<std::string> find(const std::string& path) override;
    std::unique_ptr<std::istream> open_input(const std::string& path) override;
    std::unique_ptr<output_file> create_output(const std::string& path) override;

    std::optional<std::vector<dev_node>> devinfo_snapshot() override;
    bool devinfo_walk(const std::function<void(const dev_node&)>& visit) override;
    std::optional<std::string> run_command(const std::string& path) override;
    std::unique_ptr<AdapterPort> open_adapter(const std::string& path) override;
    std::unique_ptr<MultipathNode> open_multipath(const std::string& path) override;
    std::string os_device_name(const std::string& path) override;
    std::string disk_wwn(const std::string& path) override;
    std::optional<std::string> kernel_disk(const std::string& name) override;
    std::vector<unshown_device> devices_not_shown() override;

    std::optional<std::string> hostname() override;
    std::optional<host_entry> host_by_name(const std::string& name) override;
    std::time_t now() override;

private:
    // The device node of a descriptor this host opened; false when none.
    bool node_of(int fd, std::string& node) const;
    // Keeps a snapshot taken (or that none could be) and the lines the
    // host told while taking it.
    void keep_snapshot(const std::optional<std::vector<dev_node>>& nodes, const std::vector<std::string>& lines);
    bool keep_verbatim(const std::string& node);

    std::unique_ptr<Host> inner_;
    bool adapters_through_ = false;
    std::shared_ptr<recording_state> state_;  // also held by the streams and nodes handed out
};

}  // namespace host
