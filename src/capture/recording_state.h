// What a recording host keeps of the answers it passed on: what the names
// of the host showed, the files read and commands run, and for each device
// node what it answered. Shared by the recorder and the image it makes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/adapter_recording.h"
#include "host/host.h"
#include "host/image/model.h"

namespace host {

// What the host's names showed of one path that has no link above it.
struct name_fact {
    enum class kind { missing, directory, file, link };
    kind what = kind::missing;
    std::string target;  // a link's, as readlink gave it
};

// A file as the program read it (as far as it read it) or a command as it ran.
struct kept_file {
    std::string content;
    bool known = false;              // some content was recorded
    bool too_large = false;          // reading went past what is kept
    bool changed = false;            // a reading found other bytes than one before
    std::optional<bool> executable;  // what an execute test or a run showed
    bool run_failed = false;         // run_command failed on it
};

// The answers of one SCSI command (INQUIRY, one VPD or one LOG SENSE page).
struct scsi_seen {
    enum class sense_state { not_asked, none, some };
    ScsiAnswer answer;
    std::optional<std::size_t> exact;  // data: its whole length, when a transfer fell short of its limits
    sense_state sense = sense_state::not_asked;
    std::size_t sense_known = 0;  // some: the bytes of sense data that arrived
};

// A pass-through request answered well: what it gave back.
struct scsi_reply {
    std::vector<unsigned char> data;
    std::size_t resid = 0;
    unsigned char rqresid = 0, rqstatus = 0;
};

// The command a pass-through request is answered by in a model: kind 0
// INQUIRY, 1 a VPD page, 2 a LOG SENSE page, 3 anything else.
using scsi_command = std::pair<int, unsigned char>;

struct device_seen {
    bool opened = false;
    std::map<scsi_command, scsi_seen> scsi;
    bool any_scsi = false;       // a pass-through request got past ENOTTY
    bool other_enotty = false;   // another operation code failed with ENOTTY
    bool other_default = false;  // another operation code ended in the image's own check condition
    // Model lines of the requests whose answers are one line ("dkio phygeom"
    // -> "dkio phygeom 1 2 3"; "" for an answer that needs no line).
    std::map<std::string, std::string> lines;
    std::optional<dk_geom> geom;  // DKIOCGGEOM values that succeeded
    // Contents read, by offset: runs that neither overlap nor touch.
    std::map<std::uint64_t, std::string> bytes;
    std::optional<std::uint64_t> size;  // the device's size in bytes, where a read or seek showed it
    std::optional<std::uint64_t> most;  // a read at this offset found nothing
    std::vector<std::string> faults;    // what the image cannot say ("REQUEST: why")
    std::set<std::string> kernel_names;  // the names the kernel gives the disk, as asked

    // Successful answers, given again without asking.
    std::map<std::string, scsi_reply> replies;  // by request
    std::optional<dk_geom> phygeom_ok, geom_ok;
    std::optional<part_info> partinfo_ok;
    std::optional<std::array<unsigned char, 512>> mboot_ok;
    std::optional<vtoc> vtoc_ok;
    std::optional<dk_gpt> efi_ok;
    std::optional<std::optional<std::string>> devid_ok;
    std::map<unsigned char, std::optional<std::vector<unsigned char>>> nvme_ok;  // NVMe log pages, by identifier

    void fault(const std::string& request, const std::string& why) { faults.push_back(request + ": " + why); }
    // Takes the one-line answer of `request`; a different one seen before is a fault.
    void line(const std::string& request, const std::string& text);
    // Takes bytes read at `offset`; bytes that differ from those read before are a fault.
    void contents(std::uint64_t offset, const unsigned char* data, std::size_t n);
};

struct recording_state {
    std::mutex lock;  // everything below
    std::optional<std::time_t> clock;

    // Names: facts by path (no link above it, "/" not among them), the
    // complete listings of directories, and the walks done.
    std::map<std::string, name_fact> facts;
    std::map<std::string, std::vector<std::string>> listings;
    std::map<std::pair<std::string, bool>, std::pair<std::optional<std::string>, int>> walks;

    std::map<std::string, kept_file> files;
    std::map<std::string, device_seen> devices;
    std::map<std::string, std::shared_ptr<adapter_answers>> adapters;
    // Multipath control nodes: the client path of each controller path and
    // unit address asked, empty where the request failed.
    std::map<std::string, std::map<std::pair<std::string, std::string>, std::optional<std::string>>> multipath;

    std::optional<std::vector<dev_node>> snapshot;
    bool snapshot_failed = false;
    std::map<std::string, std::string> node_dirs;  // device path of a node's parent -> where it resolved

    std::optional<std::optional<std::string>> host_name;
    // The block devices the host said are no disks, when it was asked.
    std::optional<std::vector<Host::unshown_device>> not_shown;
    std::vector<std::pair<std::string, std::optional<host_entry>>> host_entries;  // in the order asked

    struct open_node {
        std::string node;
        std::uint64_t offset = 0;
    };
    std::map<int, open_node> fds;

    std::vector<std::string> faults;  // "NODE: REQUEST: why", outside the devices
    // Directories whose files may not be made (kept so in the image).
    std::set<std::string> read_only;
    // Device and adapter nodes whose model the inner host (an image) could
    // not read: its text as it is, so that the copy tells the same.
    std::map<std::string, std::string> verbatim;
    // Adapter control nodes that did not open, with the error.
    std::map<std::string, int> adapter_open_errors;

    void fault(const std::string& node, const std::string& request, const std::string& why)
    {
        faults.push_back(node + ": " + request + ": " + why);
    }

    // The fact of `real`, asked of `inner` the first time. Under the lock.
    const name_fact& fact(Host& inner, const std::string& real);
    // Resolves `path` as the image host would, with the facts it needs
    // asked of `inner`; the resolved path, or nothing and `error` set.
    // Under the lock.
    std::optional<std::string> walk(Host& inner, const std::string& path, bool follow_last, int& error);
    // What an answer showed to be there: `path` (taken as it is written) a
    // `what`, every directory above it a directory; false when a name on
    // the way is a file or a link. Under the lock.
    bool imply(const std::string& path, name_fact::kind what);
    // Where `path` resolves, when an answer showed it to be a `what`: as
    // the facts resolve it, or where they are made to (imply) when they do
    // not resolve it; nothing when they resolve it to something else.
    std::optional<std::string> resolved(Host& inner, const std::string& path, bool follow_last, name_fact::kind what);
    // The kind `real` has in the facts (missing when not known).
    name_fact::kind kind_of(const std::string& real) const;
};

// The path without "." components, repeated or trailing slashes; ".."
// taken back a name ("/" for the root). Empty for a path that is not absolute.
std::string lexical_path(const std::string& path);

// The host path of a name in the directory `dir`.
inline std::string below(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The lines the inner host tells while it answers one request, held back
// and told after it (where they would have gone), so that the recorder
// knows what was said about the request.
class held_lines {
public:
    held_lines() : receiver_(std::make_unique<message_receiver>([this](const std::string& l) { lines_.push_back(l); })) {}
    ~held_lines() { tell(); }
    held_lines(const held_lines&) = delete;
    held_lines& operator=(const held_lines&) = delete;

    // Ends the holding; errno stays as it was.
    const std::vector<std::string>& tell();

private:
    std::vector<std::string> lines_;
    std::unique_ptr<message_receiver> receiver_;
};

// Why lines the host told about a request keep it from being said.
std::string told(const std::vector<std::string>& lines);

}  // namespace host
