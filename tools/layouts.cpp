// vesk_layouts: prints, as one JSON document, the layouts that the image
// builder (tools/mkimage) lays its bytes out by, taken from the program's
// own tables: the adapter message records and their constants, the ATA
// SMART data page, the NVMe SMART / Health log and the chassis wiring (the
// slot number of every controller port). tools/layouts.json is this
// program's output; the test source.layouts compares the two, and
// `cmake --build build --target layouts` writes it afresh.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/nvme_data.h"
#include "lsi/transport.h"
#include "mpi/records.h"
#include "smart_page.h"
#include "wiring.h"

namespace {

// The text goes in as it is, with no JSON escaping, so it must not hold quotes, backslashes or
// control characters.
std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// "name": value members, one per line at the given indent.
std::string members(const std::vector<std::pair<std::string, std::string>>& items, int indent)
{
    // Values must already be JSON text; only the names are quoted here. A nested object is built
    // first, by a call with a larger indent, and passed in as a value.
    std::string pad(std::size_t(indent), ' '), out = "{\n";
    for (std::size_t i = 0; i < items.size(); i++)
        out += pad + quoted(items[i].first) + ": " + items[i].second + (i + 1 < items.size() ? ",\n" : "\n");
    // The closing brace stands two columns to the left of the members, so the indent must be at
    // least 2; a smaller one would wrap round to a huge length.
    return out + std::string(std::size_t(indent - 2), ' ') + "}";
}

// Puts the items on one line and quotes nothing, so they must be finished JSON text. No items give
// "[]".
template <class T>
std::string list(const std::vector<T>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); i++)
        out += (i ? ", " : "") + items[i];
    return out + "]";
}

// A field is a three-element array of name, offset and width, in that order; a field "x" at offset
// 4 and 2 wide gives ["x", 4, 2].
std::string field(std::string_view name, std::size_t offset, std::size_t width)
{
    return "[" + quoted(name) + ", " + std::to_string(offset) + ", " + std::to_string(width) + "]";
}

// The size and the fields come from the record type itself, so a change to the type shows in the
// output. The name is passed separately and has to be kept in step with the template argument by
// hand.
template <class R>
std::pair<std::string, std::string> record(std::string_view name)
{
    std::vector<std::string> fields;
    for (const mpi::extent& e : mpi::extents<R>())
        fields.push_back(field(e.name, e.offset, e.width));
    return {std::string(name), "{\"size\": " + std::to_string(R::size) + ", \"fields\": " + list(fields) + "}"};
}

std::string records()
{
    using namespace mpi;
    // The order of this list is the order in the document, so moving an entry changes the output
    // even when no layout has changed. The indent of 4 fits an object that is itself a member at
    // indent 2.
    return members({record<MPIDefaultReply_t>("MPIDefaultReply_t"),
                    record<IOCFactsReply_t>("IOCFactsReply_t"),
                    record<PortFactsReply_t>("PortFactsReply_t"),
                    record<ConfigPageHeader_t>("ConfigPageHeader_t"),
                    record<ConfigExtendedPageHeader_t>("ConfigExtendedPageHeader_t"),
                    record<IOCPage0_t>("IOCPage0_t"),
                    record<FCDevicePage0_t>("FCDevicePage0_t"),
                    record<SasIOUnitPage0_t>("SasIOUnitPage0_t"),
                    record<SasDevicePage0_t>("SasDevicePage0_t")},
                   4);
}

std::string constants()
{
    using namespace mpi;
    // Takes the value as unsigned long, so constants of different types share one path and are
    // printed in decimal.
    auto n = [](const char* name, unsigned long v) { return std::pair<std::string, std::string>{name, std::to_string(v)}; };
    return members({n("MPI_FUNCTION_SCSI_IO_REQUEST", MPI_FUNCTION_SCSI_IO_REQUEST),
                    n("MPI_FUNCTION_IOC_FACTS", MPI_FUNCTION_IOC_FACTS),
                    n("MPI_FUNCTION_CONFIG", MPI_FUNCTION_CONFIG),
                    n("MPI_FUNCTION_PORT_FACTS", MPI_FUNCTION_PORT_FACTS),
                    n("MPI_FUNCTION_SATA_PASSTHROUGH", MPI_FUNCTION_SATA_PASSTHROUGH),
                    n("MPI_CONFIG_PAGETYPE_IOC", MPI_CONFIG_PAGETYPE_IOC),
                    n("MPI_CONFIG_PAGETYPE_FC_DEVICE", MPI_CONFIG_PAGETYPE_FC_DEVICE),
                    n("MPI_CONFIG_PAGETYPE_EXTENDED", MPI_CONFIG_PAGETYPE_EXTENDED),
                    n("MPI_CONFIG_EXTPAGETYPE_SAS_IO_UNIT", MPI_CONFIG_EXTPAGETYPE_SAS_IO_UNIT),
                    n("MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE", MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE),
                    n("MPI_SAS_DEVICE_INFO_SATA_DEVICE", MPI_SAS_DEVICE_INFO_SATA_DEVICE),
                    n("MPI_PORTTYPE_SCSI", mpt::MPI_PORTTYPE_SCSI),
                    n("MPI_PORTTYPE_FC", mpt::MPI_PORTTYPE_FC),
                    n("MPI_PORTTYPE_SAS", mpt::MPI_PORTTYPE_SAS)},
                   4);
}

// Takes the array by reference so that its length is deduced, which lets the page and the entry
// layouts go through the same code.
template <std::size_t N>
std::string smart_fields(const smart_field_t (&layout)[N])
{
    std::vector<std::string> fields;
    for (const smart_field_t& f : layout)
        fields.push_back(field(f.name, f.offset, f.width));
    return list(fields);
}

std::string smart()
{
    // The page layout and that of a single entry are given separately, with the number of entries
    // and the size of one, so a reader can work out where a given entry's fields lie.
    return members({{"size", std::to_string(smart_attr_t::size)},
                    {"entries", std::to_string(smart_attr_t::entries)},
                    {"entry_size", std::to_string(smart_attr_entry_t::size)},
                    {"page", smart_fields(smart_page_layout)},
                    {"entry", smart_fields(smart_entry_layout)}},
                   4);
}

std::string nvme_health()
{
    std::vector<std::string> fields;
    for (const host::nvme::HealthField& f : host::nvme::HEALTH_LOG_LAYOUT)
        fields.push_back(field(f.name, f.offset, f.width));
    return members({{"size", std::to_string(host::nvme::HEALTH_LOG_SIZE)}, {"fields", list(fields)}}, 4);
}

// Per controller row, the slot number of the bay wired to each port.
std::string rows(const int (*const (&wiring)[6])[8], int (*slot_number)(int))
{
    std::vector<std::string> out;
    // Each element points to an array of 8 table positions, so the inner loop runs over the array
    // itself. The positions mean nothing outside the program, so slot_number turns them into slot
    // numbers.
    for (const auto* row : wiring) {
        std::vector<std::string> slots;
        for (int p : *row)
            slots.push_back(std::to_string(slot_number(p)));
        out.push_back(list(slots));
    }
    return list(out);
}

std::string wiring()
{
    std::vector<std::string> jbod;
    // The positions in jb are numbered by the Kestrel's rule, the same one used for its controller
    // rows.
    for (int p : jb)
        jbod.push_back(std::to_string(kestrel_slot_number(p)));
    return members({{"kestrel", rows(kestrel_wiring, kestrel_slot_number)},
                    {"wren", rows(wren_wiring, wren_slot_number)},
                    {"jbod", list(jbod)}},
                   4);
}

}  // namespace

// vesk_layouts [FILE]: the document on standard output, or written to FILE.
int main(int argc, char** argv)
{
    // Exit status 2 is for wrong usage, 1 for a file that cannot be opened or written, and 0 for a
    // complete document.
    if (argc > 2) {
        std::fputs("usage: vesk_layouts [FILE]\n", stderr);
        return 2;
    }
    // The document is complete in memory before the file is opened, because opening for writing
    // empties an existing file. At indent 2 the outer closing brace lands in column 0.
    std::string doc = members({{"records", records()},
                               {"constants", constants()},
                               {"smart", smart()},
                               {"nvme_health", nvme_health()},
                               {"wiring", wiring()}},
                              2) +
                      "\n";
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    bool written = std::fwrite(doc.data(), 1, doc.size(), out) == doc.size();
    // The flush or close stands before the && so that it happens even after a short write. It also
    // reports errors that buffering had held back, so its result counts towards the status.
    // Standard output is flushed, not closed.
    written = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && written;
    return written ? 0 : 1;
}
