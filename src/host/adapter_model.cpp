/*
 * Turns the text of a control node's model into an AdapterModel and answers driver requests from
 * it. parse_adapter_model hands each line to the parser its keyword selects, and the parsers fill
 * the model's maps. EmulatedAdapter unpacks a pass-through record into an Exchange, picks a
 * handler by the request's function byte and cuts reply and data to the caller's buffers. Parsers
 * and handlers build the same keys, so the two sides have to change together. A request the driver
 * itself would refuse ends in -1 with errno, while a failing page or device is a status inside a
 * reply that returns 0.
 */
#include "host/adapter_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpi/records.h"

namespace host {

// The lines of a control node's model.

namespace {

using AdapterLine = void (*)(Words&, AdapterModel&, int);

unsigned small_number(std::string_view w, unsigned max) { return unsigned(unsigned_number(w, max)); }

std::uint16_t status_word(std::string_view w) { return std::uint16_t(hex_number(w, 0xFFFF)); }

void parse_register(Words& w, AdapterModel& m, int)
{
    // Read in a statement of its own: an assignment evaluates its right side first, which would
    // take the value word before the offset word.
    std::uint32_t offset = hex_number(w.next(), 0xFFFFFFFF);
    m.registers[offset] = hex_number(w.next(), 0xFFFFFFFF);
    w.end();
}

void parse_iocfacts(Words& w, AdapterModel& m, int) { m.iocfacts = hex_data(w); }
void parse_portfacts(Words& w, AdapterModel& m, int) { m.portfacts = hex_data(w); }

// `config ADDRESS HEX`: the page, keyed by the type and number of its header.
void parse_config_page(std::uint32_t address, Words& w, AdapterModel& m)
{
    Bytes page = hex_data(w);
    if (page.size() < mpi::ConfigPageHeader_t::size)
        fault("page shorter than its header");
    // The upper four bits of PageType are masked off here and in config(), so they play no part in
    // finding a page.
    auto header = mpi::decode<mpi::ConfigPageHeader_t>(page);
    unsigned type = header.PageType & 0x0F;
    if (type == mpi::MPI_CONFIG_PAGETYPE_EXTENDED) {
        if (page.size() < mpi::ConfigExtendedPageHeader_t::size)
            fault("extended page shorter than its header");
        // An extended page is keyed by its own type instead of the shared extended marker;
        // config() makes the same replacement for a request.
        type = mpi::decode<mpi::ConfigExtendedPageHeader_t>(page).ExtPageType;
    }
    m.pages[PageKey{type, header.PageNumber, address}] = std::move(page);
}

void parse_config_status(const PageKey& key, Words& w, AdapterModel& m, int line)
{
    PageStatus s;
    s.status = status_word(w.next());
    s.line = line;
    if (!w.done()) {
        if (w.next() != "action")
            fault("expected action");
        s.action = int(small_number(w.next(), 0xFF));
    }
    w.end();
    // The list keeps one entry per action, so a later line for the same action replaces the
    // earlier. An entry for every action (-1) stands beside those for single actions, and
    // page_status() decides between them by line.
    auto& list = m.page_status[key];
    std::erase_if(list, [&](const PageStatus& p) { return p.action == s.action; });
    list.push_back(s);
}

void parse_config(Words& w, AdapterModel& m, int line)
{
    std::string_view first = w.next();
    // Looks ahead on a copy, so that w still stands after the first word. Counted from there, the
    // third word tells `TYPE NUMBER ADDRESS kind` from `ADDRESS HEX`; a line with fewer words
    // leaves kind empty and is read as a page.
    Words probe = w;
    std::string_view kind;
    if (!probe.done() && (probe.next(), !probe.done()) && (probe.next(), !probe.done()))
        kind = probe.next();
    if (kind != "iocstatus" && kind != "header" && kind != "readheader")
        return parse_config_page(hex_number(first, 0xFFFFFFFF), w, m);
    // The braces matter: their initializers run left to right, so the words are taken as type,
    // number, address. Function arguments in parentheses have no such order.
    PageKey key{hex_number(first, 0xFF), small_number(w.next(), 0xFF), hex_number(w.next(), 0xFFFFFFFF)};
    // Passes over the kind, which so far was read from the copy alone.
    w.next();
    if (kind == "iocstatus")
        return parse_config_status(key, w, m, line);
    Bytes header = hex_data(w);
    // Extended types are keyed by their own numbers, 0x10 and up, so the type alone tells which
    // header length the line must have.
    bool extended = std::get<0>(key) >= 0x10;
    if (header.size() != (extended ? mpi::ConfigExtendedPageHeader_t::size : mpi::ConfigPageHeader_t::size))
        fault("header of the wrong length");
    (kind == "header" ? m.headers : m.read_headers)[key] = std::move(header);
}

void parse_property(Words& w, AdapterModel& m, int)
{
    std::string name(w.next());
    m.properties[name] = hex_data(w);
}

// The optional groups are read in one fixed order: scsi, transfer, count. Sense is looked for just
// after a scsi byte, and code just after the sense bytes. A group left out keeps the defaults of
// TargetStatus, such as code 0x70 and a transfer of 0.
void parse_target_status(Words& w, TargetStatus& s)
{
    s.iocstatus = status_word(w.next());
    if (w.peek() == "scsi") {
        w.next();
        s.scsi = std::uint8_t(hex_number(w.next(), 0xFF));
        if (w.peek() == "sense") {
            w.next();
            s.sense = true;
            s.key = std::uint8_t(hex_number(w.next(), 0xFF));
            s.asc = std::uint8_t(hex_number(w.next(), 0xFF));
            s.ascq = std::uint8_t(hex_number(w.next(), 0xFF));
            if (w.peek() == "code") {
                w.next();
                s.code = std::uint8_t(hex_number(w.next(), 0xFF));
            }
        }
    }
    if (w.peek() == "transfer") {
        w.next();
        s.transfer = std::uint32_t(unsigned_number(w.next(), 0xFFFFFFFF));
    }
    if (w.peek() == "count") {
        w.next();
        s.count = unsigned(unsigned_number(w.next(), 0xFFFFFFFF));
    }
    w.end();
}

// A device may have both an inquiry and an iocstatus line. They go into separate maps, and
// scsi_io() can use both for one request.
void parse_target(Words& w, AdapterModel& m, int)
{
    AdapterModel::Device d{small_number(w.next(), 0xFF), small_number(w.next(), 0xFF), small_number(w.next(), 0xFF)};
    std::string_view kind = w.next();
    if (kind == "inquiry") {
        m.inquiry[d] = hex_data(w);
    } else if (kind == "iocstatus") {
        TargetStatus s;
        parse_target_status(w, s);
        m.target_status[d] = s;
    } else {
        fault("unknown target answer");
    }
}

void parse_sata(Words& w, AdapterModel& m, int)
{
    std::pair<unsigned, unsigned> d{small_number(w.next(), 0xFF), small_number(w.next(), 0xFF)};
    std::string_view kind = w.next();
    if (kind == "smart") {
        Bytes page = hex_data(w);
        // sata() transfers at most 512 bytes, so a longer page could not be delivered whole.
        if (page.size() > 512)
            fault("SMART data longer than 512 bytes");
        m.sata_smart[d] = std::move(page);
    } else if (kind == "iocstatus") {
        m.sata_status[d] = status_word(w.next());
        w.end();
    } else {
        fault("unknown sata answer");
    }
}

// The number is a request's function code. pass_through() ends such requests with EIO before a
// handler sees them.
void parse_fail(Words& w, AdapterModel& m, int)
{
    m.fail.insert(hex_number(w.next(), 0xFF));
    w.end();
}

void parse_client(Words& w, AdapterModel& m, int)
{
    std::string phci(w.next());
    std::string addr(w.next());
    std::string client(w.next());
    w.end();
    m.clients[{phci, addr}] = client;
}

constexpr std::pair<std::string_view, AdapterLine> adapter_lines[] = {
    {"register", parse_register}, {"iocfacts", parse_iocfacts}, {"portfacts", parse_portfacts},
    {"config", parse_config},     {"property", parse_property}, {"target", parse_target},
    {"sata", parse_sata},         {"fail", parse_fail},         {"client", parse_client},
};

}  // namespace

std::optional<AdapterModel> parse_adapter_model(std::string_view text, ModelFault& result)
{
    AdapterModel m;
    bool read = read_model_lines(text, result, [&](Words& w, int number) {
        std::string_view keyword = w.next();
        auto kind = std::find_if(std::begin(adapter_lines), std::end(adapter_lines),
                                 [&](const auto& k) { return k.first == keyword; });
        // The call below relies on fault() not coming back, since kind would then point past the
        // table's end.
        if (kind == std::end(adapter_lines))
            fault("unknown line");
        // The line number goes along for parse_config_status, which needs it to rank statuses of
        // one page.
        kind->second(w, m, number);
    });
    // A model that was filled in part before the bad line is dropped whole.
    if (!read)
        return std::nullopt;
    return m;
}

// The adapter that answers from a model.

namespace {

int fail(int e)
{
    errno = e;
    return -1;
}

// Fixed-format sense data: 8 bytes up to and including the length byte, then 10 more.
constexpr std::size_t SENSE_LENGTH = 18;

}  // namespace

// One pass-through request as the driver sees it: the request (read up to
// its size into a cleared frame), the reply buffer and the data-in buffer.
struct EmulatedAdapter::Exchange {
    std::array<unsigned char, 64> request{};
    unsigned char* reply = nullptr;
    std::size_t reply_size = 0;
    unsigned char* data = nullptr;  // data in, or null
    std::size_t data_size = 0;

    unsigned char function() const { return mpi::decode<mpi::MPIRequestHeader_t>(request).Function; }
    // Writes a reply frame built to `length` bytes, cut to the reply buffer.
    void write_reply(const unsigned char* frame, std::size_t length) const
    {
        std::memcpy(reply, frame, std::min(length, reply_size));
    }
    // Copies data in, cut to the data buffer; the count copied.
    std::size_t write_data(const unsigned char* from, std::size_t length) const
    {
        // Without a data-in buffer data_size is 0, so n is 0 and the null pointer is not touched.
        std::size_t n = std::min(length, data_size);
        if (n > 0)
            std::memcpy(data, from, n);
        return n;
    }
};

int EmulatedAdapter::pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
    // A request shorter than the common header may not hold the function byte that selects the
    // handler.
    if (r.RequestSize < mpi::MPIRequestHeader_t::size)
        return fail(EINVAL);
    // A null reply or data pointer is accepted as long as its size is 0.
    if (r.PtrRequest == 0 || (r.ReplySize > 0 && r.PtrReply == 0) || (r.DataSize > 0 && r.PtrData == 0))
        return fail(EFAULT);
    Exchange x;
    // A 48-byte request leaves the last 16 bytes of the frame zero, and an 80-byte one is cut to
    // its first 64. The handlers can thus decode fields the caller did not send and find zeros.
    std::memcpy(x.request.data(), mpi::pointer_from<const unsigned char>(r.PtrRequest),
                std::min<std::size_t>(r.RequestSize, x.request.size()));
    x.reply = mpi::pointer_from<unsigned char>(r.PtrReply);
    x.reply_size = r.ReplySize;
    // For other directions the data buffer stays null with size 0, and write_data() copies
    // nothing.
    if (r.DataDirection == mpi::SYM_DATA_IN || r.DataDirection == mpi::SYM_DATA_BOTH) {
        x.data = mpi::pointer_from<unsigned char>(r.PtrData);
        x.data_size = r.DataSize;
    }
    if (m_.fail.count(x.function()))
        return fail(EIO);
    switch (x.function()) {
    case mpi::MPI_FUNCTION_IOC_FACTS: return facts(x, m_.iocfacts);
    case mpi::MPI_FUNCTION_PORT_FACTS: return facts(x, m_.portfacts);
    case mpi::MPI_FUNCTION_CONFIG: return config(x);
    case mpi::MPI_FUNCTION_SCSI_IO_REQUEST: return scsi_io(x);
    case mpi::MPI_FUNCTION_SATA_PASSTHROUGH: return sata(x);
    default: return fail(EINVAL);
    }
}

int EmulatedAdapter::facts(const Exchange& x, const std::optional<Bytes>& frame)
{
    if (!frame)
        return fail(EIO);
    x.write_reply(frame->data(), frame->size());
    return 0;
}

namespace {

// The header fields a configuration reply carries for a page: the 4-byte
// header, and for an extended page its length and type.
void put_page_header(mpi::ConfigReply_t& reply, const Bytes& header)
{
    reply.Header = mpi::decode<mpi::ConfigPageHeader_t>(header);
    // Both tests are needed: a plain page can be long enough too, but what follows its 4-byte
    // header is page data, not a length and type.
    if (header.size() >= mpi::ConfigExtendedPageHeader_t::size &&
        (reply.Header.PageType & 0x0F) == mpi::MPI_CONFIG_PAGETYPE_EXTENDED) {
        auto extended = mpi::decode<mpi::ConfigExtendedPageHeader_t>(header);
        reply.ExtPageLength = extended.ExtPageLength;
        reply.ExtPageType = extended.ExtPageType;
    }
}

std::optional<std::uint16_t> page_status(const std::vector<PageStatus>* list, int action)
{
    const PageStatus* best = nullptr;
    if (list)
        for (const auto& s : *list)
            if ((s.action == -1 || s.action == action) && (!best || s.line > best->line))
                best = &s;
    return best ? std::optional(best->status) : std::nullopt;
}

// Looks up without inserting, unlike operator[], so a question about an absent key leaves the map
// as it was. The pointer refers into the map and holds while the entry stays there.
template <class Map>
const typename Map::mapped_type* find_in(const Map& m, const typename Map::key_type& k)
{
    auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

}  // namespace

int EmulatedAdapter::config(const Exchange& x)
{
    auto req = mpi::decode<mpi::Config_t>(x.request);
    unsigned type = req.Header.PageType & 0x0F;
    if (type == mpi::MPI_CONFIG_PAGETYPE_EXTENDED)
        type = req.ExtPageType;
    PageKey key{type, req.Header.PageNumber, req.PageAddress};
    const Bytes* page = find_in(m_.pages, key);
    bool header_only = req.Action == mpi::MPI_CONFIG_ACTION_PAGE_HEADER;
    // A `header` or `readheader` line takes the place of the page's own first bytes in the reply,
    // the former for header requests and the latter for the other actions. The data of the page is
    // not altered by either.
    const Bytes* header = find_in(header_only ? m_.headers : m_.read_headers, key);

    mpi::ConfigReply_t reply;
    reply.Action = req.Action;
    reply.header.Function = mpi::MPI_FUNCTION_CONFIG;
    reply.header.MsgLength = mpi::ConfigReply_t::size / 4;
    reply.ExtPageType = req.ExtPageType;
    if (header || page)
        put_page_header(reply, header ? *header : *page);
    // A status of 0 counts as none, so a later line with 0 cancels an earlier error for the
    // actions it covers.
    std::uint16_t status = page_status(find_in(m_.page_status, key), req.Action).value_or(0);
    // The order sets the precedence: the model's status, then an unsupported action, then a
    // missing page. A header request is content with a header line alone. The last branch may use
    // page, because a read without one was caught before it.
    if (status != 0)
        reply.header.IOCStatus = status;
    else if (!header_only && req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_CURRENT &&
             req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_NVRAM)
        reply.header.IOCStatus = mpi::MPI_IOCSTATUS_CONFIG_INVALID_ACTION;
    else if (!page && !(header_only && header))
        reply.header.IOCStatus = mpi::MPI_IOCSTATUS_CONFIG_INVALID_PAGE;
    else if (!header_only)
        x.write_data(page->data(), page->size());
    auto frame = mpi::encode(reply);
    x.write_reply(frame.data(), frame.size());
    return 0;
}

namespace {

std::array<unsigned char, SENSE_LENGTH> fixed_sense(unsigned char code, unsigned char key, unsigned char asc,
                                                    unsigned char ascq)
{
    std::array<unsigned char, SENSE_LENGTH> s{};
    s[0] = code;
    s[2] = key;
    // The additional length, which counts the bytes after this one: 18 - 8 = 10.
    s[7] = SENSE_LENGTH - 8;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

void set_sense(mpi::SCSI_REPLY& r, const std::array<unsigned char, SENSE_LENGTH>& sense)
{
    std::copy(sense.begin(), sense.end(), r.sense.begin());
    r.reply.SenseCount = SENSE_LENGTH;
}

}  // namespace

int EmulatedAdapter::scsi_io(const Exchange& x)
{
    auto req = mpi::decode<mpi::SCSIIORequest_t>(x.request);
    AdapterModel::Device dev{req.Bus, req.TargetID, req.LUN[1]};
    mpi::SCSI_REPLY r;
    r.reply.TargetID = req.TargetID;
    r.reply.Bus = req.Bus;
    r.reply.header.Function = mpi::MPI_FUNCTION_SCSI_IO_REQUEST;
    r.reply.header.MsgLength = mpi::SCSIIOReply_t::size / 4;
    const Bytes* answer = find_in(m_.inquiry, dev);
    const TargetStatus* status = find_in(m_.target_status, dev);
    // With a count of 2 the first two requests find 0 and 1 here and get the status. The third
    // finds 2 and is answered as if the model had no status line for the device.
    if (status && status->count && answered_[dev] >= *status->count)
        status = nullptr;
    if (status) {
        ++answered_[dev];
        r.reply.header.IOCStatus = status->iocstatus;
        r.reply.SCSIStatus = status->scsi;
        if (status->sense)
            set_sense(r, fixed_sense(status->code, status->key, status->asc, status->ascq));
        // A stated transfer of 36 into a 20-byte buffer is reported as 20.
        std::size_t n = std::min<std::size_t>(status->transfer, x.data_size);
        r.reply.TransferCount = std::uint32_t(n);
        if (answer)
            x.write_data(answer->data(), std::min(n, answer->size()));
    } else if (!answer) {
        r.reply.header.IOCStatus = mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
    } else if (req.CDB[0] != 0x12 || (req.CDB[1] & 0x01)) {
        // Just standard INQUIRY data is modelled. Another command, or an INQUIRY for a vital
        // product data page (bit 0 of byte 1), gets CHECK CONDITION with sense key ILLEGAL
        // REQUEST: 0x20 for the operation code, 0x24 for a field in the CDB.
        r.reply.SCSIStatus = 0x02;
        set_sense(r, fixed_sense(0x70, 0x05, req.CDB[0] != 0x12 ? 0x20 : 0x24, 0x00));
    } else {
        // CDB byte 4 is the allocation length. A 96-byte answer to a request for 36 gives 36
        // bytes, or fewer if the data buffer is smaller.
        std::size_t n = x.write_data(answer->data(), std::min<std::size_t>(answer->size(), req.CDB[4]));
        r.reply.TransferCount = std::uint32_t(n);
    }
    auto frame = mpi::encode(r);
    // Sense bytes follow the reply frame and are sent when set_sense() was called. MsgLength
    // leaves them out.
    std::size_t length = mpi::SCSIIOReply_t::size + (r.reply.SenseCount ? SENSE_LENGTH : 0);
    x.write_reply(frame.data(), length);
    return 0;
}

int EmulatedAdapter::sata(const Exchange& x)
{
    auto req = mpi::decode<mpi::SataPassthroughRequest_t>(x.request);
    std::pair<unsigned, unsigned> dev{req.Bus, req.TargetID};
    mpi::SataPassthroughReply_t r;
    r.header.Function = mpi::MPI_FUNCTION_SATA_PASSTHROUGH;
    r.header.MsgLength = mpi::SataPassthroughReply_t::size / 4;
    r.PassthroughFlags = req.PassthroughFlags;
    const Bytes* smart = find_in(m_.sata_smart, dev);
    // The command and features bytes of the FIS: SMART with READ DATA.
    bool smart_read = req.CommandFIS[2] == 0xB0 && req.CommandFIS[3] == 0xD0;
    // A status line wins over SMART data for the same device, so no data is copied then.
    if (const std::uint16_t* status = find_in(m_.sata_status, dev))
        r.header.IOCStatus = *status;
    else if (!smart)
        r.header.IOCStatus = mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
    else if (!smart_read)
        r.header.IOCStatus = mpi::MPI_IOCSTATUS_INVALID_FIELD;
    else
        r.TransferCount = std::uint32_t(x.write_data(smart->data(), std::min<std::size_t>(smart->size(), 512)));
    auto frame = mpi::encode(r);
    x.write_reply(frame.data(), frame.size());
    return 0;
}

int EmulatedAdapter::register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record)
{
    auto r = mpi::decode<mpi::SYM_REG_ACCESS>(record);
    if (r.Command != mpi::REG_IO_READ)
        return fail(EACCES);  // a model never changes
    const std::uint32_t* value = find_in(m_.registers, r.RegOffset);
    if (!value)
        return fail(EINVAL);
    r.RegData = *value;
    // r is a decoded copy, so the value reaches the caller when it is encoded back into the
    // record.
    record = mpi::encode(r);
    return 0;
}

int EmulatedAdapter::get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record)
{
    auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
    if (r.PtrName == 0 || (r.BufferLen > 0 && r.PtrBuffer == 0))
        return fail(EFAULT);
    // The name ends by its length, not at a NUL, and must equal the model's name exactly.
    std::string name(mpi::pointer_from<const char>(r.PtrName), r.NameLen);
    const Bytes* value = find_in(m_.properties, name);
    if (!value)
        return fail(ENOENT);
    std::size_t n = std::min<std::size_t>(value->size(), r.BufferLen);
    if (n > 0)
        std::memcpy(mpi::pointer_from<unsigned char>(r.PtrBuffer), value->data(), n);
    // The full length, even when the buffer took less: a 40-byte value read into 16 bytes reports
    // 40, which tells the caller that it was cut.
    r.PropertyLen = std::uint32_t(value->size());
    record = mpi::encode(r);
    return 0;
}

int EmulatedAdapter::client_path(const std::string& phci, const std::string& addr, std::string& client)
{
    const std::string* path = find_in(m_.clients, {phci, addr});
    if (!path)
        return fail(ENXIO);
    client = *path;
    return 0;
}

}  // namespace host
