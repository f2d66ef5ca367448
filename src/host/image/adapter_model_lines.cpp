// The lines of an adapter model drafted from the exchanges a port had: the
// lines that make the image host's adapter (adapter_model.cpp) answer as
// the port answered, and what they cannot say.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "bytes.h"
#include "host/image/adapter_model_lines.h"
#include "mpi/records.h"

namespace host::recorded {

namespace {

void put_size(std::string& out, std::size_t n)
{
    for (int i = 0; i < 4; ++i)
        out += char((n >> (8 * i)) & 0xFF);
}

void put_bytes(std::string& out, const Bytes& b)
{
    put_size(out, b.size());
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
}

template <class R>
R reply_of(const Exchange& x)
{
    mpi::frame<R> f{};
    std::copy_n(x.reply_after.begin(), std::min(x.reply_after.size(), f.size()), f.begin());
    return mpi::decode<R>(f);
}

template <class R>
R request_of(const Exchange& x)
{
    auto m = x.message();
    return mpi::decode<R>(m);
}

bool is_read(unsigned action)
{
    return action == mpi::MPI_CONFIG_ACTION_PAGE_READ_CURRENT || action == mpi::MPI_CONFIG_ACTION_PAGE_READ_NVRAM;
}

PageKey page_key(const mpi::Config_t& c)
{
    unsigned type = c.Header.PageType & 0x0F;
    if (type == mpi::MPI_CONFIG_PAGETYPE_EXTENDED)
        type = c.ExtPageType;
    return {type, c.Header.PageNumber, c.PageAddress};
}

std::string page_words(const PageKey& k)
{
    return format_text("%x %u %x", std::get<0>(k), std::get<1>(k), unsigned(std::get<2>(k)));
}

bool is_pass(const Exchange& x, unsigned char function)
{
    return x.kind == Kind::pass_through && x.function() == function;
}

// A property name as a word of a model line: graphic characters only.
bool sayable_name(const Bytes& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

std::string shown_name(const Bytes& name)
{
    std::string s;
    for (unsigned char c : name)
        s += c > 0x20 && c < 0x7F && c != '\\' ? std::string(1, char(c)) : format_text("\\x%02x", unsigned(c));
    return s;
}

std::string describe_scsi(const Exchange& x)
{
    auto s = request_of<mpi::SCSIIORequest_t>(x);
    std::string to = format_text("SCSI IO to %u %u %u", s.Bus, s.TargetID, s.LUN[1]);
    if (s.CDB[0] != 0x12)
        return to + format_text(", operation %02x", s.CDB[0]);
    return to + ((s.CDB[1] & 1) ? format_text(", INQUIRY page %02x", s.CDB[2]) : std::string(", INQUIRY"));
}

std::string describe_sata(const Exchange& x)
{
    auto s = request_of<mpi::SataPassthroughRequest_t>(x);
    std::string to = format_text("SATA pass-through to %u %u", s.Bus, s.TargetID);
    if (s.CommandFIS[2] == 0xB0 && s.CommandFIS[3] == 0xD0)
        return to + ", SMART READ DATA";
    return to + format_text(", ATA command %02x feature %02x", s.CommandFIS[2], s.CommandFIS[3]);
}

}  // namespace

std::string Exchange::input() const
{
    std::string out(1, char(kind));
    for (std::uint32_t n : {request_size, reply_size, data_size, direction, data_out_size})
        put_size(out, n);
    put_bytes(out, request);
    put_bytes(out, reply_before);
    put_bytes(out, data_before);
    return out;
}

std::array<unsigned char, 64> Exchange::message() const
{
    std::array<unsigned char, 64> m{};
    if (kind == Kind::pass_through)
        std::copy_n(request.begin(), std::min(request.size(), m.size()), m.begin());
    return m;
}

void Notes::add(const std::string& request, const std::string& why)
{
    if (seen.insert(request).second)
        lines.emplace_back(request + ": " + why, 0);
}

void Notes::add(const Exchange& x, const std::string& why) { add(describe(x), why); }

void Notes::alike(const std::string& kind, const Exchange& x, const std::string& why)
{
    std::string request = describe(x);
    if (seen.count(request))
        return;
    auto at = kinds.find(kind);
    if (at != kinds.end()) {
        seen.insert(request);
        ++lines[at->second].second;
        return;
    }
    kinds.emplace(kind, lines.size());
    add(request, why);
}

std::vector<std::string> Notes::text() const
{
    std::vector<std::string> out;
    for (const auto& [line, more] : lines)
        out.push_back(more == 0 ? line
                                : line + format_text(" (and %u more %s alike)", more, more == 1 ? "request" : "requests"));
    return out;
}

std::string describe(const Exchange& x)
{
    if (x.kind == Kind::register_access) {
        auto r = mpi::decode<mpi::SYM_REG_ACCESS>(x.request);
        return r.Command == mpi::REG_IO_READ ? format_text("register %x", r.RegOffset)
                                             : format_text("register %x, command %u", r.RegOffset, r.Command);
    }
    if (x.kind == Kind::property)
        return "property " + shown_name(x.request);
    auto m = x.message();
    switch (x.function()) {
    case mpi::MPI_FUNCTION_IOC_FACTS: return "IOC Facts";
    case mpi::MPI_FUNCTION_PORT_FACTS: return format_text("Port Facts of port %u", m[6]);
    case mpi::MPI_FUNCTION_CONFIG: {
        auto c = request_of<mpi::Config_t>(x);
        return "config " + page_words(page_key(c)) + format_text(" action %u", c.Action);
    }
    case mpi::MPI_FUNCTION_SCSI_IO_REQUEST: return describe_scsi(x);
    case mpi::MPI_FUNCTION_SATA_PASSTHROUGH: return describe_sata(x);
    default: return format_text("function %02x", x.function());
    }
}

namespace {

// The longest of several answers; false from add() for one that is not a
// prefix of the others.
struct Longest {
    std::optional<Bytes> bytes;
    bool add(const Bytes& b)
    {
        if (!bytes) {
            bytes = b;
            return true;
        }
        std::size_t n = std::min(bytes->size(), b.size());
        bool agrees = std::equal(b.begin(), b.begin() + std::ptrdiff_t(n), bytes->begin());
        if (agrees && b.size() > bytes->size())
            bytes = b;
        return agrees;
    }
};

const char* const OTHERWISE = "answered otherwise at another time; the model keeps one answer";

// The model lines and what they leave unsaid, drafted from the exchanges.
class Draft {
public:
    Draft(const PortRecord& s, Notes& notes) : s_(s), notes_(notes) {}
    std::string lines();

private:
    void registers();
    void facts();
    void pages();
    void page(const PageKey& key);
    std::optional<Bytes> page_read(const Exchange& x, const PageKey& key);
    void header_line(const PageKey& key, const std::vector<const Exchange*>& asks, const std::optional<Bytes>& page,
                     const char* word);
    void page_status(const PageKey& key, bool page, bool header);
    void properties();
    void targets();
    void target(AdapterModel::Device d);
    void satas();
    void fails();

    const PortRecord& s_;
    Notes& notes_;
    std::string out_;
    // The requests of each page, and the actions that succeeded for it.
    struct PageAsks {
        std::vector<const Exchange*> headers, reads;
        std::vector<std::pair<unsigned, const Exchange*>> failed;  // by action, in order
        std::set<unsigned> succeeded;
    };
    std::map<PageKey, PageAsks> asks_;
    // The INQUIRY requests of each device behind the port.
    struct Failure {
        std::uint16_t iocstatus = 0;
        std::uint8_t scsi = 0;
        bool sense = false;
        std::uint8_t code = 0, key = 0, asc = 0, ascq = 0;
        std::uint32_t transfer = 0;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    struct Device {
        Longest answer;
        const Exchange* answered = nullptr;  // the first request it answered
        std::optional<Failure> failure;
        const Exchange* failed = nullptr;  // the first request that failed
        std::vector<std::pair<unsigned, bool>> runs;  // failures before an answer, and whether one came
        bool late = false;                           // a failure after an answer in one run
    };
    std::map<AdapterModel::Device, Device> devices_;
    void inquiry(const Exchange& x, std::map<AdapterModel::Device, std::pair<unsigned, bool>>& run);
};

std::string Draft::lines()
{
    registers();
    facts();
    pages();
    properties();
    targets();
    satas();
    fails();
    return out_;
}

void Draft::registers()
{
    std::map<std::uint32_t, std::uint32_t> values;
    for (const auto& x : s_.exchanges) {
        if (x.kind != Kind::register_access || !x.ok)
            continue;
        auto in = mpi::decode<mpi::SYM_REG_ACCESS>(x.request);
        if (in.Command != mpi::REG_IO_READ) {
            notes_.add(x, "completed; the model answers register reads only");
            continue;
        }
        auto value = mpi::decode<mpi::SYM_REG_ACCESS>(x.reply_after).RegData;
        auto [at, fresh] = values.emplace(in.RegOffset, value);
        if (!fresh && at->second != value)
            notes_.add(x, OTHERWISE);
    }
    for (const auto& x : s_.exchanges)
        if (x.kind == Kind::register_access && !x.ok &&
            values.count(mpi::decode<mpi::SYM_REG_ACCESS>(x.request).RegOffset))
            notes_.add(x, "failed by the driver at one time and completed at another; the model always completes it");
    for (const auto& [offset, value] : values)
        out_ += format_text("register %x %08x\n", unsigned(offset), unsigned(value));
}

void Draft::facts()
{
    const std::pair<unsigned char, const char*> kinds[] = {{mpi::MPI_FUNCTION_IOC_FACTS, "iocfacts"},
                                                           {mpi::MPI_FUNCTION_PORT_FACTS, "portfacts"}};
    for (const auto& [function, word] : kinds) {
        Longest frame;
        for (const auto& x : s_.exchanges)
            if (is_pass(x, function) && x.ok && !frame.add(x.reply_after))
                notes_.add(x, OTHERWISE);
        if (!frame.bytes)
            continue;
        // An empty reply buffer got nothing: one byte cut away says the same.
        Bytes b = frame.bytes->empty() ? Bytes{0} : *frame.bytes;
        out_ += std::string(word) + " " + hex_run(b) + "\n";
    }
}

void Draft::pages()
{
    for (const auto& x : s_.exchanges) {
        if (!is_pass(x, mpi::MPI_FUNCTION_CONFIG) || !x.ok)
            continue;
        auto c = request_of<mpi::Config_t>(x);
        PageAsks& a = asks_[page_key(c)];
        if (reply_of<mpi::ConfigReply_t>(x).header.IOCStatus != 0) {
            a.failed.emplace_back(c.Action, &x);
            continue;
        }
        a.succeeded.insert(c.Action);
        if (c.Action == mpi::MPI_CONFIG_ACTION_PAGE_HEADER)
            a.headers.push_back(&x);
        else if (is_read(c.Action))
            a.reads.push_back(&x);
        else
            notes_.add(x, "completed; the model answers header and read requests only");
    }
    for (const auto& entry : asks_)
        page(entry.first);
}

// The page a read brought, as long as the reply says it is; empty (and
// noted) when a page line cannot hold it.
std::optional<Bytes> Draft::page_read(const Exchange& x, const PageKey& key)
{
    auto reply = reply_of<mpi::ConfigReply_t>(x);
    bool extended = (reply.Header.PageType & 0x0F) == mpi::MPI_CONFIG_PAGETYPE_EXTENDED;
    std::size_t length = 4 * std::size_t(extended ? reply.ExtPageLength : reply.Header.PageLength);
    if (length == 0 || length > x.data_after.size())
        length = x.data_after.size();
    Bytes page(x.data_after.begin(), x.data_after.begin() + std::ptrdiff_t(length));
    if (page.size() < 4 || ((page[3] & 0x0F) == mpi::MPI_CONFIG_PAGETYPE_EXTENDED && page.size() < 8)) {
        notes_.add(x, "the page came shorter than its header; the model cannot hold it");
        return std::nullopt;
    }
    unsigned type = page[3] & 0x0F;
    if (type == mpi::MPI_CONFIG_PAGETYPE_EXTENDED)
        type = page[6];
    if (PageKey{type, page[2], std::get<2>(key)} != key) {
        notes_.add(x, "the page's own header names another page; the model files a page by its header");
        return std::nullopt;
    }
    return page;
}

// The header fields of a configuration reply.
using HeaderFields = std::tuple<std::uint32_t, std::uint16_t, std::uint8_t>;

HeaderFields live_fields(const mpi::ConfigReply_t& r) { return {r.Header.as_u32(), r.ExtPageLength, r.ExtPageType}; }

// The fields the image host puts in its reply when it answers a request
// whose ExtPageType is `asked` from `bytes` (a page or a header line).
HeaderFields model_fields(const std::optional<Bytes>& bytes, std::uint8_t asked)
{
    if (!bytes || bytes->size() < 4)
        return {0, 0, asked};
    HeaderFields f{std::uint32_t(bytes::load_le32(*bytes, 0)), 0, asked};
    if (bytes->size() >= 8 && ((*bytes)[3] & 0x0F) == mpi::MPI_CONFIG_PAGETYPE_EXTENDED) {
        std::get<1>(f) = std::uint16_t(bytes::load_le16(*bytes, 4));
        std::get<2>(f) = (*bytes)[6];
    }
    return f;
}

// A reply's header fields as a header line holds them: the 4-byte header,
// and for an extended page its length and type after it.
Bytes header_bytes(const mpi::ConfigReply_t& r, const PageKey& key)
{
    auto h = mpi::encode(r.Header);
    Bytes b(h.begin(), h.end());
    if (std::get<0>(key) >= 0x10) {
        b.push_back(std::uint8_t(r.ExtPageLength & 0xFF));
        b.push_back(std::uint8_t(r.ExtPageLength >> 8));
        b.push_back(r.ExtPageType);
        b.push_back(0);
    }
    return b;
}

void Draft::page(const PageKey& key)
{
    const PageAsks& a = asks_[key];
    Longest page;
    for (const Exchange* x : a.reads)
        if (auto p = page_read(*x, key); p && !page.add(*p))
            notes_.add(*x, OTHERWISE);
    if (page.bytes)
        out_ += format_text("config %x ", unsigned(std::get<2>(key))) + hex_run(*page.bytes) + "\n";
    std::size_t before = out_.size();
    header_line(key, a.headers, page.bytes, "header");
    bool header = out_.size() != before;
    header_line(key, a.reads, page.bytes, "readheader");
    page_status(key, page.bytes.has_value(), header);
}

// A header line when the replies to `asks` carry other header fields than
// the page (or no page) gives.
void Draft::header_line(const PageKey& key, const std::vector<const Exchange*>& asks, const std::optional<Bytes>& page,
                        const char* word)
{
    const Exchange* first = nullptr;
    for (const Exchange* x : asks) {
        auto reply = reply_of<mpi::ConfigReply_t>(*x);
        if (live_fields(reply) != model_fields(page, request_of<mpi::Config_t>(*x).ExtPageType)) {
            first = x;
            break;
        }
    }
    if (!first)
        return;
    Bytes header = header_bytes(reply_of<mpi::ConfigReply_t>(*first), key);
    for (const Exchange* x : asks)
        if (header_bytes(reply_of<mpi::ConfigReply_t>(*x), key) != header)
            notes_.add(*x, "its reply carried another header than other replies; the model keeps one");
    out_ += "config " + page_words(key) + " " + word + " " + hex_run(header) + "\n";
}

// The IOCStatus lines of a page's failed requests, action by action, where
// the image host would not end them so by itself.
void Draft::page_status(const PageKey& key, bool page, bool header)
{
    const PageAsks& a = asks_[key];
    std::map<unsigned, std::uint16_t> status;
    for (const auto& [action, x] : a.failed) {
        std::uint16_t s = reply_of<mpi::ConfigReply_t>(*x).header.IOCStatus;
        if (a.succeeded.count(action)) {
            notes_.add(*x, "failed at one time and completed at another; the model keeps the completion");
            continue;
        }
        auto [at, fresh] = status.emplace(action, s);
        if (!fresh && at->second != s)
            notes_.add(*x, OTHERWISE);
    }
    for (const auto& [action, s] : status) {
        std::uint16_t by_itself = mpi::MPI_IOCSTATUS_CONFIG_INVALID_ACTION;
        if (action == mpi::MPI_CONFIG_ACTION_PAGE_HEADER)
            by_itself = page || header ? 0 : mpi::MPI_IOCSTATUS_CONFIG_INVALID_PAGE;
        else if (is_read(action))
            by_itself = page ? 0 : mpi::MPI_IOCSTATUS_CONFIG_INVALID_PAGE;
        if (s != by_itself)
            out_ += "config " + page_words(key) + format_text(" iocstatus %04x action %u\n", unsigned(s), action);
    }
}

void Draft::properties()
{
    struct Value {
        Longest known;
        std::uint32_t length = 0;
        const Exchange* first = nullptr;
    };
    std::map<Bytes, Value> values;
    for (const auto& x : s_.exchanges) {
        if (x.kind != Kind::property || !x.ok)
            continue;
        std::uint32_t length = std::uint32_t(bytes::load_le32(x.reply_after, 8));
        std::size_t n = std::min<std::size_t>(length, x.data_after.size());
        Bytes known(x.data_after.begin(), x.data_after.begin() + std::ptrdiff_t(n));
        Value& v = values[x.request];
        if (!v.first) {
            v.first = &x;
            v.length = length;
        }
        if (v.length != length || !v.known.add(known))
            notes_.add(x, OTHERWISE);
    }
    for (const auto& x : s_.exchanges)
        if (x.kind == Kind::property && !x.ok && values.count(x.request))
            notes_.add(x, "failed by the driver at one time and completed at another; the model always completes it");
    for (const auto& [name, v] : values) {
        // Bytes past every buffer were never seen: zeros stand for them.
        Bytes value = v.known.bytes.value_or(Bytes{});
        if (v.length <= MAX_BUFFER && value.size() < v.length)
            value.resize(v.length, 0);
        if (!sayable_name(name))
            notes_.add(*v.first, "a name the model cannot write");
        else if (value.empty())
            notes_.add(*v.first, "an empty value, which the model cannot write");
        else if (value.size() != v.length)
            notes_.add(*v.first, "a value longer than a capture keeps");
        if (sayable_name(name) && !value.empty())
            out_ += "property " + std::string(name.begin(), name.end()) + " " + hex_run(value) + "\n";
    }
}

// One INQUIRY request to a device, in the order of its run.
void Draft::inquiry(const Exchange& x, std::map<AdapterModel::Device, std::pair<unsigned, bool>>& run)
{
    auto req = request_of<mpi::SCSIIORequest_t>(x);
    auto r = reply_of<mpi::SCSI_REPLY>(x);
    for (std::size_t i = 0; i < req.LUN.size(); ++i)
        if (i != 1 && req.LUN[i] != 0)
            notes_.add(x, "a LUN the model cannot name (it names byte 1 of the LUN only)");
    auto d = AdapterModel::device(req.Bus, req.TargetID, req.LUN[1]);
    Device& dev = devices_[d];
    auto& here = run[d];
    std::size_t n = std::min<std::size_t>(r.reply.TransferCount, x.data_after.size());
    Bytes data(x.data_after.begin(), x.data_after.begin() + std::ptrdiff_t(n));
    if (!data.empty() && !dev.answer.add(data))
        notes_.add(x, OTHERWISE);
    if (r.reply.header.IOCStatus == 0 && r.reply.SCSIStatus == 0) {
        if (!dev.answered)
            dev.answered = &x;
        here.second = true;
        return;
    }
    Failure f{r.reply.header.IOCStatus, r.reply.SCSIStatus, r.reply.SenseCount != 0, r.sense[0], r.sense[2],
              r.sense[12], r.sense[13], r.reply.TransferCount};
    if (!f.sense)
        f.code = f.key = f.asc = f.ascq = 0;
    if (!dev.failure) {
        dev.failure = f;
        dev.failed = &x;
    } else if (!(*dev.failure == f)) {
        notes_.add(x, OTHERWISE);
    }
    if (here.second) {
        dev.late = true;
        notes_.add(x, "failed after an answer in the same run; the model fails only the first requests");
    } else {
        ++here.first;
    }
}

void Draft::targets()
{
    for (const auto& seg : s_.segments) {
        std::map<AdapterModel::Device, std::pair<unsigned, bool>> run;
        for (std::uint32_t i : seg.order) {
            const Exchange& x = s_.exchanges[i];
            if (!is_pass(x, mpi::MPI_FUNCTION_SCSI_IO_REQUEST) || !x.ok)
                continue;
            auto req = request_of<mpi::SCSIIORequest_t>(x);
            if (req.CDB[0] == 0x12 && (req.CDB[1] & 1) == 0) {
                inquiry(x, run);
                continue;
            }
            auto r = reply_of<mpi::SCSIIOReply_t>(x);
            if (r.header.IOCStatus == 0 && r.SCSIStatus == 0)
                notes_.add(x, "completed; the model answers the standard INQUIRY only");
        }
        for (const auto& [d, counts] : run)
            devices_[d].runs.push_back(counts);
    }
    for (const auto& entry : devices_)
        target(entry.first);
}

void Draft::target(AdapterModel::Device d)
{
    const Device& dev = devices_[d];
    std::string where = format_text("target %u %u %u", d >> 16, (d >> 8) & 0xFF, d & 0xFF);
    if (dev.answer.bytes)
        out_ += where + " inquiry " + hex_run(*dev.answer.bytes) + "\n";
    else if (dev.answered)
        notes_.add(*dev.answered, "answered with no data, which the model cannot say");
    if (!dev.failure)
        return;
    std::optional<unsigned> count;
    if (dev.answered) {
        std::set<unsigned> before_answer;
        unsigned without = 0;
        for (const auto& [failures, answered] : dev.runs)
            if (answered)
                before_answer.insert(failures);
            else
                without = std::max(without, failures);
        count = *before_answer.rbegin();
        if (before_answer.size() > 1 || without > *count)
            notes_.add(*dev.failed, format_text("failed a different number of times in different runs; the model fails "
                                           "the first %u of each run",
                                           *count));
        if (*count == 0)
            return;
    }
    const Failure& f = *dev.failure;
    bool by_itself = f.iocstatus == mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE && f.scsi == 0 && !f.sense &&
                     f.transfer == 0 && !count && !dev.answer.bytes;
    if (by_itself)
        return;
    std::string line = where + format_text(" iocstatus %04x", unsigned(f.iocstatus));
    if (f.scsi != 0 || f.sense)
        line += format_text(" scsi %02x", unsigned(f.scsi));
    if (f.sense)
        line += format_text(" sense %02x %02x %02x", unsigned(f.key), unsigned(f.asc), unsigned(f.ascq)) +
                (f.code != 0x70 ? format_text(" code %02x", unsigned(f.code)) : std::string());
    if (f.transfer != 0)
        line += format_text(" transfer %u", unsigned(f.transfer));
    if (count)
        line += format_text(" count %u", *count);
    out_ += line + "\n";
}

void Draft::satas()
{
    struct Sata {
        Longest smart;
        const Exchange* answered = nullptr;
        std::vector<const Exchange*> failed;
    };
    std::map<std::uint16_t, Sata> satas;
    for (const auto& x : s_.exchanges) {
        if (!is_pass(x, mpi::MPI_FUNCTION_SATA_PASSTHROUGH) || !x.ok)
            continue;
        auto req = request_of<mpi::SataPassthroughRequest_t>(x);
        auto r = reply_of<mpi::SataPassthroughReply_t>(x);
        if (req.CommandFIS[2] != 0xB0 || req.CommandFIS[3] != 0xD0) {
            if (r.header.IOCStatus == 0)
                notes_.add(x, "completed; the model answers SMART READ DATA only");
            continue;
        }
        Sata& s = satas[AdapterModel::sata_device(req.Bus, req.TargetID)];
        if (r.header.IOCStatus != 0) {
            s.failed.push_back(&x);
            continue;
        }
        std::size_t n = r.TransferCount > 0 && r.TransferCount <= x.data_after.size() ? r.TransferCount
                                                                                      : x.data_after.size();
        Bytes page(x.data_after.begin(), x.data_after.begin() + std::ptrdiff_t(std::min<std::size_t>(n, 512)));
        if (!s.answered)
            s.answered = &x;
        if (!page.empty() && !s.smart.add(page))
            notes_.add(x, OTHERWISE);
    }
    for (const auto& [d, s] : satas) {
        std::string where = format_text("sata %u %u", unsigned(d >> 8), unsigned(d & 0xFF));
        if (s.smart.bytes)
            out_ += where + " smart " + hex_run(*s.smart.bytes) + "\n";
        else if (s.answered)
            notes_.add(*s.answered, "answered with no data, which the model cannot say");
        for (const Exchange* x : s.failed)
            if (s.answered)
                notes_.add(*x, "failed at one time and completed at another; the model keeps the completion");
        if (s.answered || s.failed.empty())
            continue;
        std::uint16_t status = reply_of<mpi::SataPassthroughReply_t>(*s.failed.front()).header.IOCStatus;
        for (const Exchange* x : s.failed)
            if (reply_of<mpi::SataPassthroughReply_t>(*x).header.IOCStatus != status)
                notes_.add(*x, OTHERWISE);
        if (status != mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE)
            out_ += where + format_text(" iocstatus %04x\n", unsigned(status));
    }
}

void Draft::fails()
{
    std::map<unsigned, std::pair<bool, bool>> by_function;  // completed, failed
    for (const auto& x : s_.exchanges) {
        if (x.kind != Kind::pass_through)
            continue;
        auto& f = by_function[x.function()];
        (x.ok ? f.first : f.second) = true;
    }
    static const std::set<unsigned> answered = {
        mpi::MPI_FUNCTION_SCSI_IO_REQUEST, mpi::MPI_FUNCTION_IOC_FACTS, mpi::MPI_FUNCTION_CONFIG,
        mpi::MPI_FUNCTION_PORT_FACTS, mpi::MPI_FUNCTION_SATA_PASSTHROUGH};
    for (const auto& x : s_.exchanges) {
        if (x.kind != Kind::pass_through)
            continue;
        auto [completed, failed] = by_function[x.function()];
        if (x.ok && !answered.count(x.function()))
            notes_.add(x, "completed; the model does not answer this function");
        else if (!x.ok && completed)
            notes_.add(x, format_text("failed by the driver, which completed other requests of function %02x; the "
                                 "model fails a function as a whole",
                                 unsigned(x.function())));
    }
    for (const auto& [function, seen] : by_function)
        if (seen.second && !seen.first)
            out_ += format_text("fail %02x\n", function);
}

}  // namespace

std::string draft_lines(const PortRecord& record, Notes& notes) { return Draft(record, notes).lines(); }

}  // namespace host::recorded
