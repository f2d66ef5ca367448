// The master boot record decode of fdisk and the master boot program file.
#include <cstring>

#include "fdisk.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    fuzz_input in(data, size);
    begin_run();
    std::uint8_t flags = in.byte();
    verbose = flags & 1;
    host::dk_geom geom;
    geom.dkg_ncyl = in.u16();
    geom.dkg_nhead = in.u16();
    geom.dkg_nsect = in.u16();
    host::part_info part;
    part.p_start = std::int64_t(in.u64());
    part.p_length = std::int32_t(in.u32());
    std::vector<unsigned char> mboot = in.chunk(1024);
    std::vector<unsigned char> sector = in.chunk(512);
    // A short chunk is padded with zeros, for example 100 fuzzed bytes and 412 zeros, because the
    // memcpy and the fixed-size span below both need 512 bytes.
    sector.resize(512);
    // The host persists between inputs; without this, a boot program stored by an earlier input
    // would still be found when bit 1 of the flags is clear.
    h.files.clear();
    if (flags & 2)
        h.files["/usr/lib/fs/ufs/mboot"] = std::string(mboot.begin(), mboot.end());
    h.disk = in.rest();
    // Rewound together with the new disk content, since the position also carries over from the
    // previous input.
    h.pos = 0;
    h.on_phygeom = [&](int, host::dk_geom& g) { return flags & 4 ? FakeHost::fail(EIO) : (g = geom, 0); };
    h.on_partinfo = [&](int, host::part_info& p) { return flags & 8 ? FakeHost::fail(ENOTTY) : (p = part, 0); };
    h.on_mboot = [&](int, std::array<unsigned char, 512>& s) {
        if (flags & 16)
            return FakeHost::fail(ENOTTY);
        std::memcpy(s.data(), sector.data(), s.size());
        return 0;
    };
    std::string type;
    as_run([&] { fdisk(3, "/dev/rdsk/c0t0d0p0", type); });
    // Decodes the sector directly, so it is exercised even when on_mboot fails or fdisk stops
    // early.
    fdisk_type_text(std::span<const unsigned char, 512>(sector.data(), 512));
    // The hooks refer to locals of this call and must not remain on the host after it returns.
    h.on_phygeom = nullptr;
    h.on_partinfo = nullptr;
    h.on_mboot = nullptr;
    return 0;
}
