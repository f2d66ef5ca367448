// The JSON document of a run.
#include "json_report.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <unistd.h>

#include "fleet_facts.h"
#include "fleet_json.h"
#include "run.h"

using json = nlohmann::ordered_json;

namespace {

// Length of the UTF-8 sequence at `s[i]`, or 0 when it is not a valid one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence(const std::string& s, std::size_t i)
{
    // char may be signed, and then bytes from 0x80 up would compare as negative numbers.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    if (b < 0x80)
        return 1;
    // C0, C1 and F5 to FF cannot begin a valid sequence, nor can a continuation byte (80 to BF);
    // they all give 0.
    std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; k++)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    unsigned char b1 = byte(i + 1);
    // The second byte settles what the lead byte leaves open: E0 80 and F0 80 would be overlong,
    // ED A0 begins a surrogate, and F4 90 lies past U+10FFFF.
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F) || (b == 0xF0 && b1 < 0x90) ||
        (b == 0xF4 && b1 > 0x8F))
        return 0;
    return n;
}

std::string field(const std::string& s) { return unpadded(s); }

// Keeps an absent text apart from a blank one: the first becomes null, the second "".
json field_or_null(const std::optional<std::string>& s)
{
    return s ? json(field(*s)) : json(nullptr);
}

json platform_json(const fleet_run& run)
{
    if (!run.platform)
        return nullptr;
    return {{"code_name", *run.platform}, {"product", field_or_null(run.platform_line)}};
}

json summary_json(const disk_summary& s)
{
    json drive_list = json::array();
    for (const drive_count& d : s.drives)
        drive_list.push_back({{"vendor", field(d.vendor)}, {"product", field(d.product)}, {"count", d.count}});
    json partition_list = json::array();
    for (const partition_count& p : s.partitions)
        partition_list.push_back({{"type", field(p.type)}, {"count", p.count}});
    // The maximum decides for both extremes, so they are null together or numbers together.
    bool read = s.max_temp != 0;
    return {{"drives", drive_list},
            {"partitions", partition_list},
            {"temperature_min_c", read ? json(s.min_temp) : json(nullptr)},
            {"temperature_max_c", read ? json(s.max_temp) : json(nullptr)}};
}

json warnings_json()
{
    // Null is not the same as an empty list: with dflag set, no log_error and no entry in msgs,
    // the result is [].
    if (!dflag || log_error)
        return nullptr;
    json list = json::array();
    for (const warn_msg_t& m : msgs)
        list.push_back({{"disk", valid_utf8(m.cxty)}, {"count", m.count}});
    return list;
}

// The adapters of the scan with their targets; none when no adapter was found.
std::optional<json> adapters_json(const fleet_run& run)
{
    // Returns no value instead of a JSON null, so that members_of() leaves the key out altogether.
    // A list that is there but empty still gives [].
    if (!run.adapters)
        return std::nullopt;
    json list = json::array();
    for (const fleet_adapter& a : *run.adapters) {
        json targets = json::array();
        for (const fleet_adapter_target& t : a.targets)
            targets.push_back({{"target", t.target},
                               {"bus", t.bus},
                               {"lun", t.lun},
                               {"type", t.type},
                               {"disk", t.disk ? json(*t.disk) : json(nullptr)}});
        list.push_back({{"number", a.number}, {"port", a.port}, {"chip", a.chip}, {"targets", targets}});
    }
    return list;
}

}  // namespace


// Cuts blanks at both ends, but no tabs or other white space: "  AB " has start 2 and last 3, so
// two characters are kept. A text of blanks only returns early, before npos enters the arithmetic.
std::string unpadded(const std::string& s)
{
    std::size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::string();
    return valid_utf8(s.substr(start, s.find_last_not_of(' ') - start + 1));
}

// Valid sequences are copied whole. A byte that begins none is taken as the code point of its own
// value and written as two bytes: a lone E9 becomes C3 A9. Only that one byte is consumed, so
// checking resumes at the next. ASCII never reaches the two-byte branch, because its sequence
// length is 1.
std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        auto b = static_cast<unsigned char>(text[i++]);
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
    return out;
}

namespace {

std::string dumped(const json& value) { return value.dump(2, ' ', true, json::error_handler_t::replace); }

// `text` with every line after its first indented by `depth` blanks: a value
// dumped alone as it is dumped inside the document at that depth.
std::string indented(const std::string& text, std::size_t depth)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        // A line break inside a JSON string is dumped as an escape, so a raw newline here is
        // always layout and indenting after it alters no value.
        if (c == '\n')
            out.append(depth, ' ');
    }
    return out;
}

}  // namespace

// Collects everything but the disks: `head` goes before them and `tail` after, in the order given
// here. The summary and the warnings come from reported_disks() and from the globals behind
// warnings_json(), as they stand at the time of this call, not from `run`.
json_members members_of(const fleet_run& run)
{
    json_members m;
    json said = json::array();
    for (const std::string& line : run.messages)
        said.push_back(valid_utf8(line));
    m.head = {
        {"schema_version", json_schema_version},
        {"version", run.version},
        {"host", host_json(run)},
        {"time", iso8601_utc(run.time)},
        {"status", run.status},
        {"messages", said},
        {"platform", platform_json(run)},
        {"product", run.product ? json(*run.product) : json(nullptr)},
        {"chassis_serial", run.chassis_serial ? json(*run.chassis_serial) : json(nullptr)},
    };
    json bay_list = json::array();
    for (const fleet_bay& b : run.bays)
        bay_list.push_back(bay_json(b));
    m.tail.emplace_back("bays", std::move(bay_list));
    m.tail.emplace_back("summary", summary_json(summarize(reported_disks())));
    m.tail.emplace_back("warnings", warnings_json());
    m.tail.emplace_back("log_error", run.log_error ? json(*run.log_error) : json(nullptr));
    if (std::optional<json> adapters = adapters_json(run))
        m.tail.emplace_back("adapters", std::move(*adapters));
    return m;
}

// Writes the document piece by piece, one disk at a time, so the text of all disks need not be
// held at once. The layout is that of a dump with an indent of 2.
void write_json(const json_members& members, const fleet_run& run,
                const std::function<void(std::string_view)>& write)
{
    write("{");
    // The comma is unconditional because the "disks" member follows the head in every case.
    for (const auto& [key, value] : members.head)
        write("\n  " + dumped(key) + ": " + indented(dumped(value), 2) + ",");
    write("\n  \"disks\": [");
    bool first = true;
    each_fleet_disk(run, [&](const fleet_disk& d) {
        // The separator goes before each disk but the first, so the number of disks need not be
        // known ahead.
        write(std::string(first ? "\n    " : ",\n    ") + indented(dumped(disk_json(d)), 4));
        first = false;
    });
    // With no disks the bracket closes at once, giving [] as dump() writes an empty array.
    write(first ? "]," : "\n  ],");
    const auto& tail = members.tail;
    for (std::size_t i = 0; i < tail.size(); i++)
        write("\n  " + dumped(tail[i].first) + ": " + indented(dumped(tail[i].second), 2) +
              (i + 1 < tail.size() ? "," : ""));
    write("\n}\n");
}

// Parses the streamed text back instead of building the document a second way, so both forms hold
// the same members. Malformed text would make parse() throw.
json json_document(const fleet_run& run)
{
    std::string text;
    write_json(members_of(run), run, [&text](std::string_view piece) { text.append(piece); });
    return json::parse(text);
}

std::string json_text(const json& doc)
{
    return doc.dump(2, ' ', true, json::error_handler_t::replace) + "\n";
}
