// VTOC and EFI labels: reading a disk's label and size.
#include "vtoc.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include "request_errors.h"
#include "run.h"

// ENOTSUP counts as success, since a disk may have no label geometry; no request has then filled
// geom, so a 0 does not promise usable values in it.
int readgeom(int fd, host::dk_geom& geom)
{
    if (disk_request("DKIOCGGEOM", [&] { return host::current().dkio_geom(fd, geom); }) == 0)
        return 0;
    // Kept at once, since a later call may overwrite errno.
    int err = errno;
    if (err == ENOTSUP)
        return 0;
    if (verbose)
        out_printf("Unable to read Disk geometry errno = 0x%x", static_cast<unsigned>(err));
    return -1;
}

int readvtoc(int fd, host::vtoc& vtoc)
{
    request_watch watch("read_vtoc");
    int rc = host::current().read_vtoc(fd, vtoc);
    // A negative code after a timeout is entered as EIO too, while rc keeps its value and still
    // picks the message and result below.
    if (rc == VT_EIO || (rc < 0 && watch.timed_out()))
        watch.failed(EIO);
    if (rc >= 0)
        return 0;
    const char* msg = nullptr;
    switch (rc) {
    case VT_EINVAL: msg = "Invalid VTOC\n"; break;
    case VT_EIO: msg = "Unable to read VTOC\n"; break;
    case VT_ERROR: msg = "Unknown problem reading VTOC\n"; break;
    // VT_ENOTSUP leaves this way, silent and unchanged; get_vtoc_phygeom needs it to go on to the
    // EFI label.
    default: return rc;
    }
    if (verbose)
        out_printf("%s", msg);
    return -1;
}

int readefi(int fd, efi_label_t& efi)
{
    std::unique_ptr<host::dk_gpt> label;
    request_watch watch("efi_alloc_and_read");
    int rc = host::current().efi_alloc_and_read(fd, label);
    if (rc == VT_EIO || (rc < 0 && watch.timed_out()))
        watch.failed(EIO);
    // Cleared before the result is looked at, so a failure cannot leave an earlier label with the
    // caller.
    efi.reset();
    if (rc >= 0) {
        if (!label)
            return -1;
        efi = std::move(label);
        return 0;
    }
    const char* msg = nullptr;
    switch (rc) {
    case VT_EINVAL: msg = "Invalid EFI VTOC\n"; break;
    case VT_EIO: msg = "Unable to read EFI VTOC\n"; break;
    case VT_ERROR: msg = "Unknown problem reading EFI VTOC\n"; break;
    default: return rc;
    }
    if (verbose)
        out_printf("%s", msg);
    return -1;
}

int get_vtoc_phygeom(int fd, host::vtoc& vtoc, efi_label_t& efi_ptr, int& t_vtoc, std::uint64_t& total_blks)
{
    host::dk_geom geom;
    bool gate = readgeom(fd, geom) == 0;
    bool label_read = false;
    int kind = LABEL_NONE;

    if (gate) {
        int rc = readvtoc(fd, vtoc);
        if (rc == VT_ENOTSUP) {
            kind = LABEL_EFI;
            label_read = readefi(fd, efi_ptr) == 0;
        } else {
            kind = LABEL_VTOC;
            label_read = rc == 0;
        }
    }

    host::dk_geom phys;
    // The cast makes the whole product 64 bits wide: 1000 cylinders, 255 heads and 63 sectors give
    // 16065000 blocks. A failure leaves total_blks as the caller set it.
    if (disk_request("DKIOCG_PHYGEOM", [&] { return host::current().dkio_phygeom(fd, phys); }) == 0)
        total_blks = static_cast<std::uint64_t>(phys.dkg_ncyl) * phys.dkg_nhead * phys.dkg_nsect;
    else if (verbose)
        out_printf("No DKIOCG_PHYGEOM\n");

    // The kind chosen above stands only if its label was read.
    if (!gate || !label_read)
        kind = LABEL_NONE;
    t_vtoc = kind;
    return 0;
}
