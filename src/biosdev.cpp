// The BIOS boot devices of /sbin/biosdev.
#include "biosdev.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>

#include "host/host.h"
#include "run.h"
#include "safe_text.h"

namespace {

const char biosdev_path[] = "/sbin/biosdev";

// The cast matters where char is signed: a byte above 127 would reach isspace as a negative
// number, for which it is not defined.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<biosdev_output> read_biosdev()
{
    host::Host& h = host::current();
    if (!h.access(biosdev_path, X_OK)) {
        if (verbose)
            out_printf("%s not accessible\n", biosdev_path);
        return std::nullopt;
    }
    auto output = h.run_command(biosdev_path);
    if (!output)
        return std::nullopt;
    biosdev_output out;
    out.text = std::move(*output);
    return out;
}

biosdev_output::biosdev_output(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        text += line + "\n";
}

// Const, since is_biosdev holds the report by a const pointer; only the mutable index changes. No
// lock is taken, so the first call must have ended before lookups run side by side; later calls
// find the index built. It is not rebuilt, so the text must be complete by then.
void biosdev_output::prepare() const
{
    // Device paths begin with a slash: the index sorts the suffixes from each.
    if (!index)
        index.emplace(text, '/');
}

std::optional<std::string> is_biosdev(const biosdev_output* fp, const std::string& dev)
{
    if (fp == nullptr)
        return std::nullopt;
    auto resolved = host::current().realpath(dev);
    if (!resolved) {
        if (verbose) {
            out_flush();
            err_perror("realpath");
        }
        return std::nullopt;
    }
    if (verbose)
        out_printf("dev = %s\np = %s\n", shown(dev).c_str(), shown(*resolved).c_str());
    std::size_t at = resolved->find("/devices");
    if (at == std::string::npos)
        return std::nullopt;
    // 8 is the length of "/devices", so the name keeps the slash after it, where the index begins
    // its suffixes: "/devices/pci@0,0/disk@1,0:a,raw" gives "/pci@0,0/disk@1,0".
    std::size_t from = at + 8;
    std::size_t colon = resolved->find(':', from);
    if (colon == std::string::npos)
        return std::nullopt;
    std::string name = resolved->substr(from, colon - from);
    if (verbose)
        out_printf("name = %s\n", shown(name).c_str());
    fp->prepare();
    auto line = fp->index->first_containing(fp->text, name);
    if (!line)
        return std::nullopt;
    // The first whitespace-separated word of the line.
    auto begin = std::find_if_not(line->begin(), line->end(), is_blank);
    // Of a line "0x80 /pci@0,0/disk@1,0" this leaves "0x80".
    auto end = std::find_if(begin, line->end(), is_blank);
    if (begin == end)
        return std::nullopt;
    return std::string(begin, end);
}
