// SCSI pass-through on a Linux disk: the program's request record taken to
// the kernel's, the kernel's result taken back to what the program sees, and
// the translations for ATA disks (LOG SENSE of the SMART page sent as ATA
// PASS-THROUGH SMART READ DATA, the temperature page made from the SMART
// attributes). Requests go to the disk's sg node through the driver's
// asynchronous interface, so that a disk that does not answer costs its
// time limit and nothing more: the request is left to the driver and
// nothing, not even the process's exit, waits for it. Without an sg node
// they go to the block device through SG_IO, which the kernel's own timer
// bounds. Sectors are read as SCSI READ commands the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/host.h"

struct sg_io_hdr;

namespace host::linux_host {

// What the kernel reported of one SG_IO request.
struct SgResult {
    int ioctl_result = 0;  // the ioctl's result
    int ioctl_errno = 0;   // its errno when it failed
    unsigned char status = 0;       // SCSI status byte
    unsigned short host_status = 0; // transport (DID_*) status
    unsigned short driver_status = 0;
    unsigned char sense_written = 0;  // bytes of sense data written
    int resid = 0;                    // data bytes not transferred
};

// The program's view of the result: 0 on good status; -1 with EIO, the SCSI
// status and the sense data on a check condition or another status; -1 with
// EIO and status 0 when the transport failed or the request timed out; -1
// with the ioctl's errno when the request never reached the disk. Fills the
// record's status and residues.
int map_sg_result(const SgResult& r, uscsi_cmd& cmd, std::size_t transferred_limit);

// The request timed out in the transport or the driver.
bool sg_timed_out(const SgResult& r);

// LOG SENSE (0x4D) of page 0x30, the page the host answers with an ATA
// disk's SMART data.
bool is_smart_log_sense(const unsigned char* cdb, std::size_t len);
// ATA PASS-THROUGH (16): SMART READ DATA, PIO data-in, one 512-byte block.
std::array<unsigned char, 16> smart_read_data_cdb();
// The bytes of the SMART page that go to the caller: the buffer, the
// allocation length of the LOG SENSE CDB and the 512 bytes bound it.
std::size_t smart_transfer(const unsigned char* cdb, std::size_t cdb_len, std::size_t buflen);

// LOG SENSE of the temperature page (0x0D).
bool is_temperature_log_sense(const unsigned char* cdb, std::size_t len);
// The current temperature an ATA SMART data page tells: the first byte of the
// raw value of attribute 194, else of 190; empty when it has neither.
std::optional<unsigned char> smart_temperature(const unsigned char* page, std::size_t size);
// The temperature log page (0x0D) of a disk at `celsius`: the temperature
// parameter and the reference temperature (not known).
std::array<unsigned char, 16> temperature_page(unsigned char celsius);

// Commands that only read from the disk: the only ones passed on.
bool reading_command(const unsigned char* cdb, std::size_t len);
// READ (10) of `blocks` logical blocks at `lba`; READ (16) where READ (10)
// does not reach them.
std::vector<unsigned char> read_cdb(std::uint64_t lba, std::uint32_t blocks);

// Where a disk's requests go: its sg node (`async`), or its block device.
struct Channel {
    int fd = -1;
    bool async = false;
};

// How a request ended beside its result: `timed_out` when the disk gave no
// answer in time (the kernel said so, or the wait ran out), `abandoned`
// when the wait ran out and the request was left to the driver.
struct Outcome {
    bool timed_out = false;
    bool abandoned = false;
};

// Issues the record on a disk (the translations included when `ata` is set)
// with a time limit of `seconds`; the program's result.
int issue(const Channel& ch, uscsi_cmd& cmd, bool ata, unsigned seconds, Outcome& outcome);

// Reads `blocks` logical blocks of `block_size` bytes at `lba` into `out`
// with one READ command; 0, or -1 with errno (EIO when the disk failed it or
// gave no answer).
int read_blocks(const Channel& ch, std::uint64_t lba, std::uint32_t blocks, unsigned block_size, unsigned char* out,
                unsigned seconds, Outcome& outcome);

// One request header written to an sg node, its answer waited for with
// poll() for at most `seconds` and read back into `h`. `answered` is false
// when no answer came in time: the request is left to the driver, which
// drops its answer once the node is closed.
SgResult sg_request(int fd, sg_io_hdr& h, unsigned seconds, bool& answered);

// A node is an sg node that takes requests through its asynchronous
// interface.
bool is_sg_node(int fd);

}  // namespace host::linux_host
