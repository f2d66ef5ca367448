// The lines of a device model, written as the reader of model.cpp takes
// them back.
#include <cerrno>
#include <cstdio>

#include "host/image/model.h"

namespace host {

namespace {

std::string sizes_text(std::uint64_t nparts, std::vector<std::string> sizes)
{
    while (!sizes.empty() && sizes.back() == "0")
        sizes.pop_back();
    std::string text = std::to_string(nparts);
    for (const std::string& s : sizes)
        text += " " + s;
    return text;
}

}  // namespace

std::string open_error_line(int error) { return "open error " + error_text(error); }

std::string failed_line(const std::string& request, int error)
{
    return error == ENOTTY ? std::string() : request + " error " + error_text(error);
}

std::string scsi_command_words(bool vpd, bool log, unsigned char page)
{
    if (!vpd && !log)
        return "inquiry";
    return (vpd ? "vpd " : "log ") + hex_byte(page);
}

std::string scsi_line(const std::string& command, const ScsiAnswer& a, bool sense, std::string& why)
{
    std::string l = "scsi " + command;
    if (a.kind == ScsiAnswer::Kind::data) {
        l += " " + (a.data.empty() ? std::string("00") : hex_run(a.data));
    } else if (a.kind == ScsiAnswer::Kind::error) {
        if (!errno_name(a.error)) {
            why = "an error without a name";
            return {};
        }
        l += " error " + error_text(a.error);
    } else {
        l += " status " + hex_byte(a.status);
        if (sense)
            l += " sense " + hex_byte(a.key) + " " + hex_byte(a.asc) + " " + hex_byte(a.ascq);
    }
    return l;
}

std::string geometry_line(const std::string& request, const dk_geom& g)
{
    return request + " " + std::to_string(g.dkg_ncyl) + " " + std::to_string(g.dkg_nhead) + " " +
           std::to_string(g.dkg_nsect);
}

std::string ok_line(const std::string& request) { return request + " ok"; }

std::string partinfo_line(const part_info& info)
{
    return "dkio partinfo " + std::to_string(info.p_start) + " " + std::to_string(info.p_length);
}

std::string vtoc_line(const vtoc& label)
{
    std::vector<std::string> sizes;
    for (const auto& p : label.v_part)
        sizes.push_back(std::to_string(p.p_size));
    return "vtoc " + sizes_text(label.v_nparts, sizes);
}

std::string efi_line(const dk_gpt& label)
{
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < label.efi_parts.size() && i < label.efi_nparts; ++i)
        sizes.push_back(std::to_string(label.efi_parts[i].p_size));
    return "efi " + sizes_text(label.efi_nparts, sizes);
}

std::string label_error_line(const std::string& request, int code) { return request + " error " + std::to_string(code); }

std::string devid_line(const std::optional<std::string>& encoded) { return encoded ? "devid " + *encoded : "devid"; }

std::string nvme_log_request(unsigned char id) { return "nvme log " + hex_byte(id); }

std::string nvme_log_line(unsigned char id, std::span<const unsigned char> page)
{
    return nvme_log_request(id) + " " + (page.empty() ? std::string("00") : hex_run(page));
}

std::string sector_line(std::uint64_t lba, std::span<const unsigned char> bytes)
{
    return "sector " + std::to_string(lba) + " " + hex_run(bytes);
}

std::string blocks_line(std::uint64_t blocks) { return "blocks " + std::to_string(blocks); }

std::string named_line(const std::string& word, const std::string& name) { return word + " " + name; }

std::string kernel_line(const std::vector<std::string>& names)
{
    std::string line = "kernel";
    for (const std::string& n : names)
        line += " " + n;
    return line;
}

}  // namespace host
