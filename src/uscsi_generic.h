// One SCSI command with its buffers, and the silent pass-through wrapper.
#pragma once

#include <span>
#include <string>

#include "host/host.h"

// MODE SENSE data: parameter header, one block descriptor, page header and
// page bytes.
struct mode_sense_data {
    unsigned char header[4] {};
    unsigned char block_descriptor[8] {};
    unsigned char page_code : 6 = 0;
    unsigned char : 1;
    unsigned char ps : 1 = 0;  // parameter savable
    unsigned char page_length = 0;
    unsigned char page[128] {};
};

// The command record. `ucmd` points into this record (cdb, sense, inq) only
// while a command is being issued; whoever issues one sets every reference
// it uses, so a copy of the record is as good as the original.
struct uscsi_data {
    unsigned char cdb[16] {};
    host::uscsi_cmd ucmd {};
    unsigned char sense[20] {};      // fixed-format extended sense data
    unsigned char sense_vu[16] {};   // vendor-unique sense bytes
    unsigned char* read_buf = nullptr;
    unsigned char* write_buf = nullptr;
    unsigned char inq[48] {};        // standard INQUIRY data
    unsigned char inquiry_vu[20] {}; // vendor-unique INQUIRY bytes
    mode_sense_data mode_s_data {};
    // The whole serial number of the Unit Serial Number page, without the
    // blanks around it and cut at a zero byte; empty when the page gave none.
    std::string unit_serial;
};

// One command as its issuer describes it: the CDB, the buffer that receives
// the data, the flags, the time-out in seconds (0: the driver's) and the
// request-sense buffer (none when empty, at most 255 bytes used).
struct scsi_request {
    std::span<unsigned char> cdb;
    std::span<unsigned char> data;
    int flags = 0;
    short timeout = 0;
    std::span<unsigned char> sense {};
};

// The pass-through record of `request`; every field it does not name is
// zero. The record points into the request's buffers.
host::uscsi_cmd uscsi_record(const scsi_request& request);

// Issues `command` on `fd` exactly as it is filled and returns the request's
// own result (errno set by the host when it is -1); the record keeps what the
// driver wrote into it. Every SCSI command of the program goes through here.
int uscsi_issue(int fd, host::uscsi_cmd& command);

// Why `command` failed with errno `err`, as a disk's errors show it: the
// errno's text, or the SCSI status and the sense code that came back.
std::string scsi_failure_text(const host::uscsi_cmd& command, int err);

// Issues `command` on `fd` with USCSI_DIAGNOSE, USCSI_ISOLATE, USCSI_RQENABLE
// and USCSI_SILENT added to its flags. Returns 0 on success, the SCSI status
// when it is not 0, otherwise -1 when the request failed. Prints nothing.
int uscsi_cmd(int fd, host::uscsi_cmd& command);
