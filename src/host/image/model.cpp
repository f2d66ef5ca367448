/*
 * Turns the text of a model into a Model and answers device requests from it: SCSI commands, NVMe
 * log pages, disk ioctls, label reads, device IDs and plain reads. parse_model runs each line
 * through the line_kinds table, and the reader found there checks the words and stores an answer.
 * Sector bytes pile up in one array while runs record where they belong; settle_sectors leaves
 * those runs sorted and free of overlap before the model is handed out. The const methods only
 * look up what was stored, and copy_named, which serves read_at and dkio_mboot, depends on that
 * settled order.
 */
#include "host/image/model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

// A device holds at most this many sectors, so byte offsets fit an off_t.
constexpr std::uint64_t MAX_SECTORS = (std::uint64_t(1) << 54) - 1;

unsigned char page_code(std::string_view w)
{
    // The length is tested first, so w[0] and w[1] are read only when both exist. "8f" gives 8 *
    // 16 + 15 = 143.
    if (w.size() != 2 || hex_digit(w[0]) < 0 || hex_digit(w[1]) < 0)
        fault("page code is not two hex digits");
    return static_cast<unsigned char>(hex_digit(w[0]) * 16 + hex_digit(w[1]));
}

int error_name(std::string_view w)
{
    // The checks here and in the other readers rely on fault() not returning: the next line uses
    // the value without a further test.
    auto e = errno_from_name(std::string(w));
    if (!e)
        fault("unknown error name");
    return *e;
}
void parse_open(Words& w, Model& m)
{
    if (w.next() != "error")
        fault("unknown open answer");
    m.open_error = error_name(w.next());
    w.end();
}

// The answer is built in a local and stored only once the whole line has been read. A later line
// for the same command and page replaces the earlier one.
void parse_scsi(Words& w, Model& m)
{
    std::string_view cmd = w.next();
    // Stays null for a plain inquiry, which has no page code and a single slot of its own.
    std::map<unsigned char, ScsiAnswer>* pages = nullptr;
    unsigned char page = 0;
    if (cmd == "vpd")
        pages = &m.vpd;
    else if (cmd == "log")
        pages = &m.log;
    else if (cmd != "inquiry")
        fault("unknown SCSI command");
    if (pages)
        page = page_code(w.next());

    ScsiAnswer a;
    if (w.peek() == "error") {
        w.next();
        a.kind = ScsiAnswer::Kind::error;
        a.error = error_name(w.next());
        w.end();
    } else if (w.peek() == "status") {
        w.next();
        a.kind = ScsiAnswer::Kind::status;
        // The sense words are optional: "status 2" alone sets the status, while "status 2 sense 5
        // 24 0" also gives the key and the two code bytes that deliver_sense hands on.
        a.status = static_cast<unsigned char>(hex_number(w.next(), 0xFF));
        if (!w.done()) {
            if (w.next() != "sense")
                fault("unknown status word");
            a.sense = true;
            a.key = static_cast<unsigned char>(hex_number(w.next(), 0xF));
            a.asc = static_cast<unsigned char>(hex_number(w.next(), 0xFF));
            a.ascq = static_cast<unsigned char>(hex_number(w.next(), 0xFF));
            w.end();
        }
    } else {
        // No kind is set for plain bytes, so uscsi() relies on a new ScsiAnswer being of kind
        // data.
        a.data = hex_data(w);
    }

    // Without this mark uscsi() refuses every command with ENOTTY, before it looks at the command
    // block.
    m.has_scsi = true;
    if (pages)
        (*pages)[page] = std::move(a);
    else
        m.inquiry = std::move(a);
}

std::uint16_t geometry_field(std::string_view w) { return std::uint16_t(unsigned_number(w, 0xFFFF)); }

void parse_dkio(Words& w, Model& m)
{
    std::string_view req = w.next();
    // Says where the answer goes and, compared with the members further down, which request the
    // line is about.
    IoctlAnswer* answer = nullptr;
    if (req == "phygeom")
        answer = &m.phygeom_answer;
    else if (req == "geom")
        answer = &m.geom_answer;
    else if (req == "partinfo")
        answer = &m.partinfo_answer;
    else if (req == "mboot")
        answer = &m.mboot_answer;
    else
        fault("unknown disk request");

    if (w.peek() == "error") {
        w.next();
        int e = error_name(w.next());
        w.end();
        *answer = {true, e};
        // The geometry of an earlier line has to go, or size() and dkio_geom would still use it
        // after phygeom was made to fail.
        if (answer == &m.phygeom_answer)
            m.phygeom_values.reset();
        if (answer == &m.partinfo_answer)
            m.partinfo_values = {};
        return;
    }
    if (answer == &m.phygeom_answer) {
        dk_geom g;
        g.dkg_ncyl = geometry_field(w.next());
        g.dkg_nhead = geometry_field(w.next());
        g.dkg_nsect = geometry_field(w.next());
        w.end();
        m.phygeom_values = g;
    } else if (answer == &m.partinfo_answer) {
        part_info p;
        p.p_start = std::int64_t(unsigned_number(w.next(), INT64_MAX));
        p.p_length = std::int32_t(unsigned_number(w.next(), INT32_MAX));
        w.end();
        m.partinfo_values = p;
    } else {
        // geom and mboot carry no values of their own: dkio_geom hands out the phygeom values and
        // dkio_mboot builds its sector from the sector lines.
        if (w.next() != "ok")
            fault("expected ok or error");
        w.end();
    }
    *answer = {true, 0};
}

// Rounds up, so a part of a sector counts as a whole one: with 512-byte sectors 512 bytes make 1,
// 513 make 2, and 0 make 0.
std::uint64_t sector_count(std::size_t bytes) { return (std::uint64_t(bytes) + MODEL_SECTOR - 1) / MODEL_SECTOR; }

void parse_sector(Words& w, Model& m)
{
    std::uint64_t lba = unsigned_number(w.next(), MAX_SECTORS - 1);
    std::vector<unsigned char> data = hex_data(w);
    // lba is at most MAX_SECTORS - 1, so the subtraction cannot wrap. At that last lba one sector
    // of data passes and two are refused.
    if (sector_count(data.size()) > MAX_SECTORS - lba)
        fault("number out of range");
    // A run keeps its offset and size in 32 bits, so the total is checked before add_sectors
    // narrows them.
    if (m.sector_bytes.size() + data.size() > UINT32_MAX)
        fault("too many sector bytes");
    m.add_sectors(lba, data);
}

void parse_blocks(Words& w, Model& m)
{
    m.blocks = unsigned_number(w.next(), MAX_SECTORS);
    w.end();
}

void parse_vtoc(Words& w, Model& m)
{
    if (w.peek() == "error") {
        w.next();
        // Only negative codes are accepted, because read_vtoc returns the code as it is and 0
        // there means a label was read.
        int code = int(signed_number(w.next(), INT32_MIN, -1));
        w.end();
        m.vtoc_answer = {true, code};
        m.vtoc_label = {};
        return;
    }
    vtoc label;
    label.v_nparts = std::uint16_t(unsigned_number(w.next(), 0xFFFF));
    std::size_t n = 0;
    while (!w.done()) {
        // Keeps the write below inside v_part, whatever partition count the line gave.
        if (n == label.v_part.size())
            fault("too many sizes");
        label.v_part[n++].p_size = std::int32_t(signed_number(w.next(), INT32_MIN, INT32_MAX));
    }
    m.vtoc_answer = {true, 0};
    m.vtoc_label = label;
}

void parse_efi(Words& w, Model& m)
{
    if (w.peek() == "error") {
        w.next();
        int code = int(signed_number(w.next(), INT32_MIN, -1));
        w.end();
        m.efi_answer = {true, code};
        m.efi_nparts = 0;
        m.efi_sizes.clear();
        return;
    }
    // The limit also bounds the reserve below, so a huge count in the file cannot ask for a huge
    // allocation.
    auto nparts = std::uint32_t(unsigned_number(w.next(), 1024));
    std::vector<std::uint64_t> sizes;
    sizes.reserve(nparts);
    while (!w.done()) {
        // Fewer sizes than partitions are accepted; efi_alloc_and_read then leaves the remaining
        // entries as dk_gpt creates them.
        if (sizes.size() == nparts)
            fault("too many sizes");
        sizes.push_back(unsigned_number(w.next(), UINT64_MAX));
    }
    m.efi_answer = {true, 0};
    m.efi_nparts = nparts;
    m.efi_sizes = std::move(sizes);
}

// A bare `devid` is an ID that the library has but cannot encode as text.
void parse_devid(Words& w, Model& m)
{
    if (w.done())
        m.devid.emplace();
    else
        m.devid.emplace(std::string(w.rest()));
}

// `nvme log PP HEX` or `nvme log PP error ERRNO`.
void parse_nvme(Words& w, Model& m)
{
    if (w.next() != "log")
        fault("unknown NVMe request");
    unsigned char id = page_code(w.next());
    NvmeLogAnswer a;
    if (w.peek() == "error") {
        w.next();
        // nvme_log tells a failing page from one with data by this field alone: anything but 0 is
        // returned as errno.
        a.error = error_name(w.next());
        w.end();
    } else {
        a.data = hex_data(w);
    }
    m.nvme_logs[id] = std::move(a);
}

void parse_osname(Words& w, Model& m)
{
    m.osname = std::string(w.next());
    w.end();
}

void parse_wwn(Words& w, Model& m)
{
    m.wwn = std::string(w.next());
    w.end();
}

void parse_kernel(Words& w, Model& m)
{
    // A later kernel line replaces the names of an earlier one instead of adding to them.
    m.kernel_names.clear();
    do
        m.kernel_names.emplace_back(w.next());
    while (!w.done());
}

// `delay MS` and `hang` both tell when the node answers: the later holds.
void parse_delay(Words& w, Model& m)
{
    m.delay_ms = std::uint32_t(unsigned_number(w.next(), UINT32_MAX));
    m.hang = false;
    w.end();
}

void parse_hang(Words& w, Model& m)
{
    w.end();
    m.delay_ms = 0;
    m.hang = true;
}

// Line keywords and their readers.
struct LineKind {
    std::string_view keyword;
    void (*parse)(Words&, Model&);
};

// parse_model searches this table for the first word of a line, and the reader gets the words
// after it. A new kind of line needs a reader and a row here.
constexpr LineKind line_kinds[] = {
    {"open", parse_open},     {"scsi", parse_scsi}, {"dkio", parse_dkio}, {"sector", parse_sector},
    {"blocks", parse_blocks}, {"vtoc", parse_vtoc}, {"efi", parse_efi},   {"devid", parse_devid},
    {"delay", parse_delay},   {"hang", parse_hang}, {"osname", parse_osname},
    {"wwn", parse_wwn},
    {"kernel", parse_kernel}, {"nvme", parse_nvme},
};

// Sets errno and gives -1, so that a method can refuse a request in one return statement.
int fail(int e)
{
    errno = e;
    return -1;
}

// Hands fixed-format sense data to the request-sense buffer when asked for.
void deliver_sense(uscsi_cmd& cmd, unsigned char key, unsigned char asc, unsigned char ascq)
{
    if ((cmd.uscsi_flags & USCSI_RQENABLE) == 0 || cmd.uscsi_rqbuf == nullptr || cmd.uscsi_rqlen == 0)
        return;
    unsigned char sense[18] = {};
    sense[0] = 0x70;
    sense[2] = key & 0x0F;
    // Counts the bytes that follow byte 7: 18 - 8 = 10.
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    // A short buffer gets only the front of the sense data. With room for 32 bytes 18 are copied
    // and 14 remain; with room for 8 all 8 are filled and 0 remain.
    std::size_t n = std::min<std::size_t>(sizeof sense, cmd.uscsi_rqlen);
    std::memcpy(cmd.uscsi_rqbuf, sense, n);
    cmd.uscsi_rqresid = static_cast<unsigned char>(cmd.uscsi_rqlen - n);
    cmd.uscsi_rqstatus = 0;
}

// Refuses a command the way a device does, with check condition status and sense key 5 (illegal
// request); `asc` gives the reason. The caller sees -1 with EIO.
int check_condition(uscsi_cmd& cmd, unsigned char asc)
{
    cmd.uscsi_status = 0x02;
    deliver_sense(cmd, 0x05, asc, 0x00);
    return fail(EIO);
}

}  // namespace


std::optional<Model> parse_model(std::string_view text, ModelFault& result)
{
    return parse_model(lines_of(text), text.size(), result);
}

// Gives a model only when every line was accepted; otherwise nullopt, with the fault left in
// `result` by read_model_lines.
std::optional<Model> parse_model(const NextLine& next, std::size_t text_size, ModelFault& result)
{
    Model m;
    m.plan_sectors(text_size);
    bool read = read_model_lines(next, result, [&](Words& w, int) {
        std::string_view keyword = w.next();
        auto kind = std::find_if(std::begin(line_kinds), std::end(line_kinds),
                                 [&](const LineKind& k) { return k.keyword == keyword; });
        if (kind == std::end(line_kinds))
            fault("unknown line");
        kind->parse(w, m);
    });
    if (!read)
        return std::nullopt;
    // Has to come after the last line and before any read, since copy_named searches the runs by
    // LBA.
    m.settle_sectors();
    return m;
}

// Answers a command from the stored lines. The early refusals leave `cmd` untouched; from the
// point where the residuals are set, a failure reports that nothing was transferred.
int Model::uscsi(uscsi_cmd& cmd) const
{
    if (!has_scsi)
        return fail(ENOTTY);
    if (cmd.uscsi_cdb == nullptr || cmd.uscsi_cdblen == 0)
        return fail(EINVAL);
    if (cmd.uscsi_bufaddr == nullptr && cmd.uscsi_buflen > 0)
        return fail(EFAULT);

    const unsigned char* cdb = cmd.uscsi_cdb;
    const ScsiAnswer* answer = nullptr;
    std::size_t allocation = 0;
    bool known = true;
    if (cdb[0] == 0x12) {
        if (cmd.uscsi_cdblen < 6)
            return fail(EINVAL);
        allocation = cdb[4];
        // The low bit of byte 1 asks for a vital product data page, whose code is in byte 2;
        // without it the standard inquiry data is meant.
        if (cdb[1] & 0x01) {
            auto it = vpd.find(cdb[2]);
            if (it != vpd.end())
                answer = &it->second;
        } else if (inquiry) {
            answer = &*inquiry;
        }
    } else if (cdb[0] == 0x4D) {
        if (cmd.uscsi_cdblen < 10)
            return fail(EINVAL);
        // The allocation length is big-endian over two bytes: 0x01 and 0x00 give 256.
        allocation = std::size_t(cdb[7]) << 8 | cdb[8];
        // The page code is the low six bits of byte 2, the upper two being the page control: 0x6F
        // looks up page 0x2F.
        auto it = log.find(cdb[2] & 0x3F);
        if (it != log.end())
            answer = &it->second;
    } else {
        known = false;
    }

    cmd.uscsi_status = 0;
    cmd.uscsi_resid = cmd.uscsi_buflen;
    cmd.uscsi_rqresid = cmd.uscsi_rqlen;
    // 0x20 reports an unknown operation code. A known command whose page or inquiry data the model
    // does not name gets 0x24, an invalid field in the command block.
    if (!known)
        return check_condition(cmd, 0x20);
    if (answer == nullptr)
        return check_condition(cmd, 0x24);
    switch (answer->kind) {
    case ScsiAnswer::Kind::error:
        return fail(answer->error);
    case ScsiAnswer::Kind::status:
        cmd.uscsi_status = answer->status;
        if (answer->sense)
            deliver_sense(cmd, answer->key, answer->asc, answer->ascq);
        return fail(EIO);
    case ScsiAnswer::Kind::data:
        break;
    }
    // The smallest of the buffer, the length the command allows and the data there is. A buffer of
    // 96, an allocation of 255 and 36 bytes of data copy 36 and leave a residual of 60.
    std::size_t n = std::min({cmd.uscsi_buflen, allocation, answer->data.size()});
    if (n > 0)
        std::memcpy(cmd.uscsi_bufaddr, answer->data.data(), n);
    cmd.uscsi_resid = cmd.uscsi_buflen - n;
    return 0;
}

// Always fills the whole of `page` on success: longer data is cut, shorter data is followed by
// zeros. Three bytes for a page of 512 leave 509 zeros.
int Model::nvme_log(unsigned char id, std::span<unsigned char> page) const
{
    auto it = nvme_logs.find(id);
    if (it == nvme_logs.end())
        return fail(ENOTTY);
    if (it->second.error != 0)
        return fail(it->second.error);
    const auto& data = it->second.data;
    std::size_t n = std::min(page.size(), data.size());
    std::copy_n(data.begin(), n, page.begin());
    std::fill(page.begin() + std::ptrdiff_t(n), page.end(), 0);
    return 0;
}

int Model::dkio_phygeom(dk_geom& geom) const
{
    if (!phygeom_answer.named)
        return fail(ENOTTY);
    if (phygeom_answer.error != 0)
        return fail(phygeom_answer.error);
    geom = phygeom_values.value_or(dk_geom{});
    return 0;
}

int Model::dkio_geom(dk_geom& geom) const
{
    if (!geom_answer.named)
        return fail(ENOTTY);
    if (geom_answer.error != 0)
        return fail(geom_answer.error);
    // The values are those of the phygeom line; when the model has none, "geom ok" answers with an
    // empty geometry.
    geom = phygeom_values.value_or(dk_geom{});
    return 0;
}

int Model::dkio_partinfo(part_info& info) const
{
    if (!partinfo_answer.named)
        return fail(ENOTTY);
    if (partinfo_answer.error != 0)
        return fail(partinfo_answer.error);
    info = partinfo_values;
    return 0;
}

int Model::dkio_mboot(std::array<unsigned char, 512>& sector) const
{
    if (!mboot_answer.named)
        return fail(ENOTTY);
    if (mboot_answer.error != 0)
        return fail(mboot_answer.error);
    // copy_named writes only bytes that sector lines name, so the rest must be zeroed first. The
    // size of the device plays no part here, unlike in read_at.
    sector.fill(0);
    copy_named(0, sector.data(), sector.size());
    return 0;
}

// Only reserves room, before the first line is read; a text size that is too small costs regrowth
// but loses nothing.
void Model::plan_sectors(std::size_t text_size)
{
    // The shortest sector line, "sector 0 00" and its line feed, is 12
    // bytes; every byte takes two digits.
    sectors.reserve(text_size / 12 + 1);
    sector_bytes.reserve(text_size / 2 + 1);
}

void Model::add_sectors(std::uint64_t lba, const std::vector<unsigned char>& data)
{
    // An empty run would share its offset with the next one, and later() tells lines apart by
    // their offsets.
    if (data.empty())
        return;
    // A run that starts right at the end of the last one is still in order. After a run over
    // sectors 4 to 6, a line at 7 keeps the flag and one at 6 clears it.
    if (!sectors.empty() && lba < sectors.back().end())
        sectors_in_order = false;
    sectors.push_back({lba, std::uint32_t(sector_bytes.size()), std::uint32_t(data.size())});
    sector_bytes.insert(sector_bytes.end(), data.begin(), data.end());
    named_end = std::max(named_end, sectors.back().end());
}

namespace {

using SectorRun = Model::SectorRun;

// The part [from, to) of a run, in sectors.
SectorRun run_piece(const SectorRun& r, std::uint64_t from, std::uint64_t to)
{
    // The products are formed in 64 bits and held to the bytes there are before they are narrowed,
    // as the last sector may be partial. With 512-byte sectors, the part [11, 13) of a run at LBA
    // 10, offset 100, size 1100 skips 512 and keeps 588, giving offset 612.
    auto skip = std::uint32_t(std::min<std::uint64_t>(r.size, (from - r.lba) * MODEL_SECTOR));
    auto keep = std::uint32_t(std::min<std::uint64_t>(r.size - skip, (to - from) * MODEL_SECTOR));
    return {from, r.offset + skip, keep};
}

// The later line holds: its bytes lie further on in sector_bytes.
bool later(const SectorRun& a, const SectorRun& b) { return a.offset > b.offset; }

// Drops the runs that hold nowhere because a later run of the same first
// sector reaches as far; `runs` is sorted by LBA, then line order.
void drop_covered(std::vector<SectorRun>& runs)
{
    std::size_t kept = 0;
    for (std::size_t group = 0; group < runs.size();) {
        std::size_t end = group;
        while (end < runs.size() && runs[end].lba == runs[group].lba)
            ++end;
        // From the latest back, a run stays when it reaches further than
        // every later one.
        std::uint64_t reach = 0;
        // Kept runs are collected at the end of the group, in slots already looked at, and so stay
        // in line order. For runs that end at 5, 9 and 3, going back keeps 3, then 9, and drops 5.
        std::size_t first_kept = end;
        for (std::size_t i = end; i-- > group;)
            if (runs[i].end() > reach) {
                reach = runs[i].end();
                runs[--first_kept] = runs[i];
            }
        for (std::size_t i = first_kept; i < end; ++i)
            runs[kept++] = runs[i];
        group = end;
    }
    runs.resize(kept);
}

// Sweeps the sorted runs by LBA: at every sector the latest line among
// those that cover it holds. Each piece goes to `emit`, in LBA order, after
// the run it comes from has been read; the runs are read in order.
template <typename Emit>
void sweep(const std::vector<SectorRun>& runs, std::size_t first, Emit emit)
{
    std::vector<SectorRun> active;  // a heap of the runs under way, the latest on top
    std::size_t next = first;
    std::size_t read = 0;  // runs taken
    std::uint64_t at = 0;
    // The heap functions put the greatest element in front, so the order is turned round to make
    // that the latest line.
    auto order = [](const SectorRun& a, const SectorRun& b) { return later(b, a); };
    for (;;) {
        if (active.empty()) {
            if (next == runs.size())
                break;
            // With no run under way, jumps over the gap to the next run; sectors that no line
            // names give no piece.
            at = std::max(at, runs[next].lba);
        }
        // All runs that have begun must be in the heap before the top is taken, or an older line
        // would hold where a newer one starts.
        for (; next < runs.size() && runs[next].lba <= at; ++next, ++read) {
            active.push_back(runs[next]);
            std::push_heap(active.begin(), active.end(), order);
        }
        // Only the front needs to be current. A finished run further down does no harm and is
        // dropped when it comes up.
        while (!active.empty() && active.front().end() <= at) {
            std::pop_heap(active.begin(), active.end(), order);
            active.pop_back();
        }
        if (active.empty())
            continue;
        const SectorRun& top = active.front();
        // The piece stops where the next run begins, since that one may be a later line. If it is
        // not, the same run goes on in a new piece, which settle_sectors joins again.
        std::uint64_t to = top.end();
        if (next < runs.size())
            to = std::min(to, runs[next].lba);
        emit(run_piece(top, at, to), read);
        at = to;
    }
}

}  // namespace

// Rewrites the runs in place so that they are sorted and each sector belongs to the latest line
// that named it. The bytes in sector_bytes stay where they are; only the runs that point at them
// change.
void Model::settle_sectors()
{
    if (sectors_in_order)
        return;
    // Equal first sectors stay in line order, which drop_covered needs.
    std::sort(sectors.begin(), sectors.end(), [](const SectorRun& a, const SectorRun& b) {
        return a.lba != b.lba ? a.lba < b.lba : later(b, a);
    });
    drop_covered(sectors);
    // The pieces go into the room of the runs already read; a line that
    // cuts an earlier one in two makes one piece more than it takes, so the
    // runs first move up by the most pieces ever ahead of the runs read.
    std::size_t ahead = 0;
    std::size_t pieces = 0;
    // A dry pass that only counts. An early line over sectors 0 to 9 and a later one over 4 to 5
    // give [0,4) after one run read, then [4,6) and [6,10) after two: three pieces against two
    // runs, so `ahead` is 1.
    sweep(sectors, 0, [&](const SectorRun&, std::size_t read) {
        ++pieces;
        ahead = std::max(ahead, pieces > read ? pieces - read : 0);
    });
    std::size_t n = sectors.size();
    if (ahead > 0) {
        sectors.resize(n + ahead);
        // Source and target overlap and the runs move up, so they are moved from the last one
        // back.
        std::move_backward(sectors.begin(), sectors.begin() + std::ptrdiff_t(n), sectors.end());
    }
    std::size_t written = 0;
    // Writing cannot overtake reading: `written` is at most the runs read plus `ahead`, which is
    // where the next unread run lies. The runs under way are copies in the heap, so their old
    // slots may be overwritten.
    sweep(sectors, ahead, [&](const SectorRun& piece, std::size_t) {
        SectorRun* last = written == 0 ? nullptr : &sectors[written - 1];
        // Joins pieces adjacent both on the device and in sector_bytes. The last must fill whole
        // sectors: with 100 bytes at LBA 0, the next line's bytes belong at LBA 1, but joined they
        // would land at byte 100.
        if (last && last->end() == piece.lba && last->offset + last->size == piece.offset &&
            last->size % MODEL_SECTOR == 0)
            last->size += piece.size;
        else
            sectors[written++] = piece;
    });
    sectors.resize(written);
    sectors_in_order = true;
}

int Model::read_vtoc(vtoc& label) const
{
    if (!vtoc_answer.named)
        return -4;
    if (vtoc_answer.code != 0)
        return vtoc_answer.code;
    label = vtoc_label;
    return 0;
}

// `label` is replaced only on success; with any other result the caller's pointer is left as it
// was.
int Model::efi_alloc_and_read(std::unique_ptr<dk_gpt>& label) const
{
    if (!efi_answer.named)
        return -4;
    if (efi_answer.code != 0)
        return efi_answer.code;
    auto gpt = std::make_unique<dk_gpt>();
    gpt->efi_nparts = efi_nparts;
    gpt->efi_parts.resize(efi_nparts);
    for (std::size_t i = 0; i < efi_sizes.size() && i < gpt->efi_parts.size(); ++i)
        gpt->efi_parts[i].p_size = efi_sizes[i];
    label = std::move(gpt);
    return 0;
}

// Three outcomes: -1 without a devid line, 0 with an empty string for a bare one, and 0 with the
// text otherwise.
int Model::devid_get(std::optional<std::string>& encoded) const
{
    if (!devid) {
        encoded.reset();
        return -1;
    }
    encoded = *devid;  // empty when it cannot be encoded
    return 0;
}

std::uint64_t Model::size() const
{
    // A blocks line decides alone, even when sector lines or the geometry reach further. Without
    // one, the size is the larger of those two.
    if (blocks)
        return *blocks * MODEL_SECTOR;
    std::uint64_t end = named_end * MODEL_SECTOR;
    if (phygeom_values) {
        // The first factor is widened so that the product is formed in 64 bits; geometry_field
        // holds each of the three to 16 bits, so they stay below 2^48 together.
        std::uint64_t g = std::uint64_t(phygeom_values->dkg_ncyl) * phygeom_values->dkg_nhead *
                          phygeom_values->dkg_nsect * MODEL_SECTOR;
        end = std::max(end, g);
    }
    return end;
}

std::size_t Model::read_at(std::uint64_t offset, unsigned char* buf, std::size_t count) const
{
    std::uint64_t total = size();
    if (offset >= total || count == 0)
        return 0;
    // offset is below total here, so the difference cannot wrap. With a total of 1024, a read of
    // 100 at 1000 returns 24.
    std::size_t n = std::size_t(std::min<std::uint64_t>(count, total - offset));
    std::memset(buf, 0, n);
    copy_named(offset, buf, n);
    return n;
}

// Copies the named bytes in [offset, offset + n) and leaves the others alone, so callers zero the
// buffer first. The runs must be sorted and must not overlap.
void Model::copy_named(std::uint64_t offset, unsigned char* buf, std::size_t n) const
{
    // Finds the first run that starts after the sector of `offset`; the one before it may still
    // cover that sector, and without overlap no earlier one can. With runs at 0 and 8, an offset
    // in sector 5 finds 8 and steps back to 0.
    auto it = std::upper_bound(sectors.begin(), sectors.end(), offset / MODEL_SECTOR,
                               [](std::uint64_t lba, const SectorRun& r) { return lba < r.lba; });
    if (it != sectors.begin())
        --it;
    for (; it != sectors.end() && it->lba * MODEL_SECTOR < offset + n; ++it) {
        std::uint64_t run = it->lba * MODEL_SECTOR;
        std::uint64_t begin = std::max(offset, run);
        std::uint64_t end = std::min(offset + n, run + it->size);
        // Fails for a run stepped back to that ends before `offset`, and there the difference
        // would wrap.
        if (begin < end)
            std::memcpy(buf + (begin - offset), sector_bytes.data() + it->offset + (begin - run),
                        std::size_t(end - begin));
    }
}

}  // namespace host
