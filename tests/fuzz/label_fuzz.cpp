// VTOC and EFI label answers and the size lines made of them.
#include "fuzz_common.h"
#include "vtoc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    fuzz_input in(data, size);
    begin_run();
    std::uint8_t flags = in.byte();
    verbose = flags & 1;
    // A set flag bit still allows success: the remainder may be 0, so the VTOC code runs from 0 to
    // -5 and the EFI code from 0 to -4.
    int vtoc_code = flags & 2 ? -int(in.byte() % 6) : 0;
    int efi_code = flags & 4 ? -int(in.byte() % 5) : 0;
    host::vtoc label;
    label.v_nparts = in.u16();
    for (auto& p : label.v_part)
        p.p_size = std::int32_t(in.u32());
    auto gpt = std::make_shared<host::dk_gpt>();
    // At most 299 partitions, with the vector resized to agree with efi_nparts. In contrast,
    // v_nparts above is fuzzed independently of how many v_part entries exist.
    gpt->efi_nparts = in.u16() % 300;
    gpt->efi_parts.resize(gpt->efi_nparts);
    for (auto& p : gpt->efi_parts)
        p.p_size = in.u64();
    host::dk_geom geom;
    geom.dkg_ncyl = in.u16();
    geom.dkg_nhead = in.u16();
    geom.dkg_nsect = in.u16();
    // On success the comma expression copies the prepared label into the caller's object and then
    // yields 0.
    h.on_read_vtoc = [&](int, host::vtoc& v) { return vtoc_code != 0 ? vtoc_code : (v = label, 0); };
    h.on_efi = [&](int, std::unique_ptr<host::dk_gpt>& e) {
        if (efi_code != 0)
            return efi_code;
        e = std::make_unique<host::dk_gpt>(*gpt);
        return 0;
    };
    h.on_phygeom = [&](int, host::dk_geom& g) { return flags & 8 ? FakeHost::fail(EIO) : (g = geom, 0); };
    h.on_geom = [&](int, host::dk_geom& g) { return flags & 16 ? FakeHost::fail(ENOTTY) : (g = geom, 0); };
    as_run([&] {
        host::vtoc v;
        efi_label_t efi;
        int t_vtoc = 0;
        std::uint64_t total = 0;
        get_vtoc_phygeom(3, v, efi, t_vtoc, total);
        prt_vtoc_efi_phygeom(v, efi.get(), total, t_vtoc);
    });
    // These calls use the fuzzed labels directly, so they run even when the hooks reported an
    // error or the run above stopped.
    puttable(label, in.u64());
    puttable64(*gpt, in.u64());
    // The remainder plus one keeps the second argument between 1 and 4097, so it is never zero.
    number_to_scaled_string(in.u64(), in.u64() % 4097 + 1, in.byte() % 2 ? 1024 : 1000);
    // The hooks capture locals of this call by reference while the fake host outlives it, so they
    // must be cleared before returning.
    h.on_read_vtoc = nullptr;
    h.on_efi = nullptr;
    h.on_phygeom = nullptr;
    h.on_geom = nullptr;
    return 0;
}
