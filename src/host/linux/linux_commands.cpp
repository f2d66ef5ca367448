#include "host/linux/linux_commands.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/klog.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/io.h"
#include "host/image/model.h"

namespace host::linux_host {

namespace {

constexpr int SYSLOG_ACTION_READ_ALL = 3;
constexpr int SYSLOG_ACTION_SIZE_BUFFER = 10;
constexpr int MAX_LOG = 64 << 20;
// The longest module name (and word of its line) taken.
constexpr std::size_t MAX_MODULE_WORD = 64;

std::string field(const SysfsReader& sys, const char* name)
{
    auto v = sys.attribute(std::string("class/dmi/id/") + name);
    return v ? *v : std::string();
}

}  // namespace

std::optional<std::string> smbios_text(const SysfsReader& sys)
{
    if (!sys.exists("class/dmi/id"))
        return std::nullopt;
    std::string out = "ID    SIZE TYPE\n1     0    SMB_TYPE_SYSTEM (system information)\n\n";
    out += "  Manufacturer: " + field(sys, "sys_vendor") + "\n";
    out += "  Product: " + field(sys, "product_name") + "\n";
    out += "  Version: " + field(sys, "product_version") + "\n";
    out += "  Serial Number: " + field(sys, "product_serial") + "\n";
    // The system UUID, where the firmware gives one and it may be read.
    if (std::string uuid = field(sys, "product_uuid"); !uuid.empty())
        out += "  UUID: " + uuid + "\n";
    return out;
}

std::string modinfo_text(const std::string& proc_modules)
{
    std::string out = " Id Loadaddr   Size Info Rev Module Name\n";
    int id = 0;
    std::string_view all = proc_modules;
    while (!all.empty()) {
        std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        // The name, the size and the address: the first, second and sixth
        // words, each cut to a module name's length; the rest is not read.
        std::array<std::string, 6> words;
        std::size_t count = 0;
        for (std::size_t i = 0; count < words.size();) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
            if (i == start)
                break;
            words[count++] = std::string(line.substr(start, std::min<std::size_t>(i - start, MAX_MODULE_WORD)));
        }
        if (count == 0)
            continue;
        const std::string& name = words[0];
        unsigned long size = count > 1 ? std::strtoul(words[1].c_str(), nullptr, 10) : 0;
        std::string address = count > 5 ? words[5] : "0";
        if (address.compare(0, 2, "0x") == 0)
            address = address.substr(2);
        std::string shown = is_fusion_mpt(name) ? "mpt (" + name + ")" : name + " ()";
        char row[256];
        std::snprintf(row, sizeof row, "%3d %8s %6lx %4s %3d  ", ++id, address.c_str(), size, "-", 1);
        out += row + shown + "\n";
    }
    return out;
}

std::string log_lines(const std::string& raw)
{
    std::string out = raw;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

std::optional<std::string> kernel_log(const std::string& file)
{
    if (!file.empty()) {
        // A regular file only, opened without waiting: a FIFO or a device
        // in its place is no log.
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = NOT_REGULAR;
            return std::nullopt;
        }
        std::string raw;
        char chunk[65536];
        while (raw.size() < std::size_t(MAX_LOG)) {
            ssize_t n = read_some(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            raw.append(chunk, std::size_t(n));
        }
        ::close(fd);
        if (raw.size() > std::size_t(MAX_LOG))
            raw.resize(std::size_t(MAX_LOG));
        return log_lines(raw);
    }
    int size = ::klogctl(SYSLOG_ACTION_SIZE_BUFFER, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    if (size > MAX_LOG)
        size = MAX_LOG;
    std::string raw(std::size_t(size), '\0');
    int got = ::klogctl(SYSLOG_ACTION_READ_ALL, raw.data(), size);
    if (got < 0)
        return std::nullopt;
    raw.resize(std::size_t(got));
    return log_lines(raw);
}

bool has_edd(const SysfsReader& sys) { return sys.exists("firmware/edd"); }

std::optional<std::string> biosdev_text(const SysfsReader& sys, const std::vector<DiskSignature>& signatures)
{
    if (!has_edd(sys))
        return std::nullopt;
    std::string out;
    for (const auto& entry : sys.list("firmware/edd")) {
        // int13_devNN, NN the BIOS drive number in hex
        if (entry.compare(0, 9, "int13_dev") != 0 || entry.size() != 11)
            continue;
        auto text = sys.attribute("firmware/edd/" + entry + "/mbr_signature");
        if (!text)
            continue;
        char* end = nullptr;
        unsigned long signature = std::strtoul(text->c_str(), &end, 16);
        if (end == text->c_str() || signature == 0)
            continue;
        const DiskSignature* match = nullptr;
        int count = 0;
        for (const auto& s : signatures)
            if (s.signature == signature) {
                match = &s;
                count++;
            }
        if (count == 1)
            out += "0x" + entry.substr(9) + "     " + match->path + "\n";
    }
    return out;
}

}  // namespace host::linux_host
