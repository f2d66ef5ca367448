// The size line of a disk's label: its slices or partitions and its whole
// size, each scaled to one column.
#include "label_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include "run.h"

namespace {

// A size line is built by appending one scaled column after another, the whole size of the disk
// last. prt_vtoc_efi_phygeom picks the builder by label kind, and each builder gets its columns
// from number_to_scaled_string by way of scaled(). Finished lines pass through traced(), which
// also prints them in a verbose run.
constexpr std::uint64_t BLOCK = 512;
constexpr std::uint64_t SCALE = 1024;
constexpr std::size_t MAX_VTOC_COLUMNS = 10;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The text is formatted twice, first to measure it and then to write it. The first pass uses
    // up its argument list, so the second needs a copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<std::size_t>(n));
    }
    va_end(ap2);
    return out;
}

std::string scaled(std::uint64_t blocks) { return number_to_scaled_string(blocks, BLOCK, SCALE); }

const std::string& traced(const std::string& line)
{
    if (verbose)
        out_printf("%s\n", line.c_str());
    return line;
}

}  // namespace

std::string number_to_scaled_string(std::uint64_t number, std::uint64_t unit_from, std::uint64_t scale)
{
    constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
    // All ones is -1 as an unsigned number and is shown as such, without a unit.
    if (number == all_ones)
        return "-1";

    static const char units[] = "KMGTPE";
    std::size_t unit = 0;
    std::uint64_t count = 0;
    std::uint64_t save = 0;

    // A zero unit or scale would divide by zero; such a number counts as 0.
    if (unit_from != 0 && scale != 0) {
        // When the product would overflow, the division comes first, at the cost of the remainder.
        if (number > all_ones / unit_from)
            count = (number / scale) * unit_from;
        else
            count = (number * unit_from) / scale;
        // Each step rounds half up and stops at 'E', the last unit. 1953525168 blocks are
        // 976762584K, then 953870M, then 932G.
        while (count >= scale && unit + 1 < sizeof units - 1) {
            ++unit;
            save = count;
            count = (count + scale / 2) / scale;
        }
    }

    // `save` is the value before the last step, so a result below 10 can show a decimal. 3072
    // blocks are 1536K; `count` rounds to 2, but 1536 / 1024 prints " 1.5M ".
    if (save != 0 && save / scale < 10) {
        float value = static_cast<float>(save) / static_cast<float>(scale);
        return format(" %2.1f%c ", static_cast<double>(value), units[unit]);
    }
    return format("%4llu%c ", static_cast<unsigned long long>(count), units[unit]);
}

std::string puttable(const host::vtoc& vtoc, std::uint64_t total_blocks)
{
    std::string line;
    // The label's own count is not relied on beyond the entries present or the ten columns.
    std::size_t n = std::min<std::size_t>({vtoc.v_nparts, vtoc.v_part.size(), MAX_VTOC_COLUMNS});
    for (std::size_t i = 0; i < n; ++i) {
        auto size = static_cast<std::int64_t>(vtoc.v_part[i].p_size);
        line += scaled(static_cast<std::uint64_t>(size));
    }
    line += scaled(total_blocks);
    return traced(line);
}

std::string puttable64(const host::dk_gpt& efi, std::uint64_t total_blocks)
{
    std::string line;
    std::size_t n = std::min<std::size_t>(efi.efi_nparts, efi.efi_parts.size());
    for (std::size_t i = 0; i < n; ++i)
        line += scaled(efi.efi_parts[i].p_size);
    // A zero column, "   0K ", stands between the partitions and the whole size.
    line += scaled(0);
    line += scaled(total_blocks);
    return traced(line);
}

std::string puttable_none(std::uint64_t total_blocks)
{
    // Ten dashes in columns of six characters take the room of ten slices.
    std::string line = "   -     -     -     -     -     -     -     -     -     -  ";
    line += scaled(total_blocks);
    return traced(line);
}

std::string prt_vtoc_efi_phygeom(const host::vtoc& vtoc, const host::dk_gpt* efi, std::uint64_t total_blks,
                                 int t_vtoc)
{
    if (t_vtoc == LABEL_VTOC)
        return puttable(vtoc, total_blks);
    // An EFI kind without its table gets the dashes, like any unknown kind.
    if (t_vtoc == LABEL_EFI && efi != nullptr)
        return puttable64(*efi, total_blks);
    return puttable_none(total_blks);
}

