// Device models of a host image: the text that a minor node file holds, the
// answers a device gives from it, and the lines that say an answer (what a
// capture writes; model_lines.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/image/model_text.h"

namespace host {

constexpr std::size_t MODEL_SECTOR = 512;

// What a SCSI command of the model ends in.
struct ScsiAnswer {
    enum class Kind { data, error, status };
    Kind kind = Kind::data;
    std::vector<unsigned char> data;  // data: the bytes the device returns
    int error = 0;                    // error: the errno of the request
    unsigned char status = 0;         // status: the SCSI status byte
    bool sense = false;               // status: fixed-format sense follows
    unsigned char key = 0, asc = 0, ascq = 0;
};

// A disk ioctl: not named (ENOTTY), failing with `error`, or succeeding.
struct IoctlAnswer {
    bool named = false;
    int error = 0;
};

// A label library call: not named (-4), or its result `code` (0 when read).
struct LabelAnswer {
    bool named = false;
    int code = 0;
};

// An NVMe log page of the namespace's controller: its bytes, or the errno
// of a request for it that fails.
struct NvmeLogAnswer {
    std::vector<unsigned char> data;
    int error = 0;
};

struct Model {
    std::optional<int> open_error;

    // How long every request to the node (the open included) waits for its
    // answer: `delay_ms`, or never answered at all when `hang` is set.
    std::uint32_t delay_ms = 0;
    bool hang = false;

    bool has_scsi = false;  // any scsi line at all
    std::optional<ScsiAnswer> inquiry;
    std::map<unsigned char, ScsiAnswer> vpd;  // by page code
    std::map<unsigned char, ScsiAnswer> log;  // by page code

    IoctlAnswer phygeom_answer, geom_answer, partinfo_answer, mboot_answer;
    std::optional<dk_geom> phygeom_values;  // set while phygeom succeeds
    part_info partinfo_values;

    LabelAnswer vtoc_answer;
    vtoc vtoc_label;
    LabelAnswer efi_answer;
    std::uint32_t efi_nparts = 0;
    std::vector<std::uint64_t> efi_sizes;

    // The device ID: none (no line), one that the library cannot encode as
    // text (a bare `devid` line, held as an empty optional), or its text.
    std::optional<std::optional<std::string>> devid;
    // The log pages of an NVMe namespace's controller, by log identifier.
    std::map<unsigned char, NvmeLogAnswer> nvme_logs;

    // The name the host's own operating system gives the disk; empty when
    // there is none.
    std::string osname;
    // The logical unit's world-wide name as the host kept it ("0x" and hex
    // digits); empty when there is none.
    std::string wwn;
    // The names the host's kernel gives the disk in its messages ("sdc",
    // "2:0:3:0", "ata3.00", a SAS address).
    std::vector<std::string> kernel_names;

    std::optional<std::uint64_t> blocks;
    // Device contents named by sector lines: runs of sectors, each holding
    // the bytes its line gave (in `sector_bytes`); the rest of its last
    // sector reads as zeros. After parsing the runs are sorted by LBA and
    // never overlap: where lines name the same sector, the later one holds.
    // A run is 16 bytes, for a model may hold millions of them.
    struct SectorRun {
        std::uint64_t lba = 0;
        std::uint32_t offset = 0;  // of its bytes in sector_bytes (a model is small)
        std::uint32_t size = 0;    // bytes given, at least one
        // The sectors it covers: every one of them holds some of its bytes.
        std::uint64_t count() const { return (std::uint64_t(size) + 511) / 512; }
        std::uint64_t end() const { return lba + count(); }
    };
    std::vector<SectorRun> sectors;
    std::vector<unsigned char> sector_bytes;
    std::uint64_t named_end = 0;  // one past the last sector any line named
    bool sectors_in_order = true;

    // Room for the sector lines of a model text of `text_size` bytes, so
    // that the runs and their bytes never move while the text is read
    // (room never written takes no memory).
    void plan_sectors(std::size_t text_size);
    // Adds the line "sector LBA data": sectors [lba, lba + ceil(data / 512)).
    void add_sectors(std::uint64_t lba, const std::vector<unsigned char>& data);
    // Sorts the runs and cuts what later lines named again out of earlier
    // ones, in the room the runs already take (and a little more where one
    // line cuts an earlier one in two).
    void settle_sectors();

    // USCSICMD: 0, or -1 with errno; fills status, residues and sense.
    int uscsi(uscsi_cmd& cmd) const;
    int dkio_phygeom(dk_geom& geom) const;
    int dkio_geom(dk_geom& geom) const;
    int dkio_partinfo(part_info& info) const;
    int dkio_mboot(std::array<unsigned char, 512>& sector) const;
    int read_vtoc(vtoc& label) const;
    int efi_alloc_and_read(std::unique_ptr<dk_gpt>& label) const;
    int devid_get(std::optional<std::string>& encoded) const;
    // The NVMe log page `id`: 0 and its first bytes (zeros past what the
    // model gives), or -1 with errno (ENOTTY when the model names none).
    int nvme_log(unsigned char id, std::span<unsigned char> page) const;

    // Size of the device in bytes for reads.
    std::uint64_t size() const;
    // Copies up to `count` bytes from `offset` on; returns the count copied
    // (0 at or past the end).
    std::size_t read_at(std::uint64_t offset, unsigned char* buf, std::size_t count) const;
    // Copies the named bytes of [offset, offset + n) over `buf`.
    void copy_named(std::uint64_t offset, unsigned char* buf, std::size_t n) const;
};

// Parses a model text. A line the reader does not understand makes the whole
// model invalid: the result is empty and `fault` tells the line and why.
std::optional<Model> parse_model(std::string_view text, ModelFault& fault);
// The same, the text read line by line; `text_size` is its size in bytes.
std::optional<Model> parse_model(const NextLine& next, std::size_t text_size, ModelFault& fault);

// Writing a model: each line as parse_model() takes it back.

// "open error ERRNO".
std::string open_error_line(int error);
// "REQUEST error ERRNO" for a disk request ("dkio geom", "nvme log 02")
// that failed with `error`; none for ENOTTY, what a request the model does
// not name gets.
std::string failed_line(const std::string& request, int error);
// The command words of a scsi line: "inquiry", "vpd PP" or "log PP".
std::string scsi_command_words(bool vpd, bool log, unsigned char page);
// "scsi COMMAND ANSWER": the data (a lone 00 for none), "error ERRNO", or
// "status SS" with "sense KEY ASC ASCQ" when `sense`. Empty with `why` set
// for an answer no line says (an error without a name).
std::string scsi_line(const std::string& command, const ScsiAnswer& answer, bool sense, std::string& why);
// "dkio phygeom C H S" (and the same for another geometry request).
std::string geometry_line(const std::string& request, const dk_geom& geom);
// "dkio geom ok", "dkio mboot ok": a request that succeeded, its answer
// made from the rest of the model.
std::string ok_line(const std::string& request);
// "dkio partinfo START LENGTH".
std::string partinfo_line(const part_info& info);
// "vtoc N SIZE..." and "efi N SIZE...": the sizes up to the last that is
// not 0.
std::string vtoc_line(const vtoc& label);
std::string efi_line(const dk_gpt& label);
// "vtoc error CODE", "efi error CODE": the library's result.
std::string label_error_line(const std::string& request, int code);
// "devid TEXT", or a bare "devid" for an ID the library cannot encode.
std::string devid_line(const std::optional<std::string>& encoded);
// "nvme log PP HEX": the request's words (nvme_log_request) and the page.
std::string nvme_log_request(unsigned char id);
std::string nvme_log_line(unsigned char id, std::span<const unsigned char> page);
// "sector LBA HEX", the bytes from the start of sector `lba` on.
std::string sector_line(std::uint64_t lba, std::span<const unsigned char> bytes);
// "blocks N".
std::string blocks_line(std::uint64_t blocks);
// "osname NAME", "wwn NAME": a word and a name it gives the disk.
std::string named_line(const std::string& word, const std::string& name);
// "kernel NAME...".
std::string kernel_line(const std::vector<std::string>& names);

}  // namespace host
