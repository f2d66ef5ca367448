// SCSI pass-through on a Linux block device through SG_IO: the program's
// request record taken to the kernel's, the kernel's result taken back to
// what the program sees, and the one translation (LOG SENSE of the ATA SMART
// page sent as ATA PASS-THROUGH SMART READ DATA).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/host.h"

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

// Issues the record on an open block device (the translation included when
// `ata` is set) with a time limit of `seconds`; the program's result, and
// `timed_out` set when the disk gave no answer in time.
int issue(int fd, uscsi_cmd& cmd, bool ata, unsigned seconds, bool& timed_out);

}  // namespace host::linux_host
