/*
 * Turns the text model of a control node into an AdapterModel and answers driver calls from it.
 * Parsing sends each line by its keyword to a parser that fills the model's tables; byte strings
 * go into one shared pool, and the tables hold offsets and sizes into it. Lookups rely on
 * settle(), which runs once after the last line. EmulatedAdapter then decodes a request record,
 * finds the matching entry and encodes a reply. A call that fails returns -1 with errno set, while
 * an error reported by the adapter itself travels in the reply's IOCStatus and the call returns 0.
 */
#include "host/image/adapter_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpi/records.h"

namespace host {

// The lines of a control node's model.

namespace {

using AdapterLine = void (*)(Words&, AdapterModel&, int);

// The cast keeps the value only while max fits in unsigned; the callers here pass 0xFF.
unsigned small_number(std::string_view w, unsigned max) { return unsigned(unsigned_number(w, max)); }

std::uint16_t status_word(std::string_view w) { return std::uint16_t(hex_number(w, 0xFFFF)); }

void parse_register(Words& w, AdapterModel& m, int)
{
    // Read in its own statement because the order in which function arguments are evaluated is
    // unspecified, and both reads advance the same Words.
    std::uint32_t offset = hex_number(w.next(), 0xFFFFFFFF);
    m.registers.add(offset, hex_number(w.next(), 0xFFFFFFFF));
    w.end();
}

// A plain assignment, so a later iocfacts line replaces an earlier one.
void parse_iocfacts(Words& w, AdapterModel& m, int) { m.iocfacts = hex_data(w); }
void parse_portfacts(Words& w, AdapterModel& m, int) { m.portfacts = hex_data(w); }

// `config ADDRESS HEX`: the page, keyed by the type and number of its header.
void parse_config_page(std::uint32_t address, Words& w, AdapterModel& m)
{
    Bytes page = hex_data(w);
    // The checks come before the indexing below, and the parsers count on fault not returning to
    // them.
    if (page.size() < 4)
        fault("page shorter than its header");
    // Byte 3 holds the type in its low four bits, and byte 2 the page number. An extended page has
    // 0x0F there and its real type in byte 6: a byte 3 of 0x4F masks to 0x0F, and a byte 6 of 0x10
    // then gives type 0x10.
    unsigned type = page[3] & 0x0F;
    if (type == 0x0F) {
        if (page.size() < 8)
            fault("extended page shorter than its header");
        type = page[6];
    }
    m.pages.add(PageKey{type, page[2], address}, m.put(page));
}

void parse_config_status(const PageKey& key, Words& w, AdapterModel& m, int line)
{
    PageStatus s;
    s.status = status_word(w.next());
    s.line = line;
    // -1 stands for every action. It cannot collide with a named action, which comes from a single
    // byte value.
    int action = -1;
    if (!w.done()) {
        if (w.next() != "action")
            fault("expected action");
        action = int(small_number(w.next(), 0xFF));
    }
    w.end();
    m.page_status.add({key, action}, s);
}

// Handles two forms, told apart by the fourth word after the keyword: a page given as address and
// bytes, or type, number, address and one of three kind words.
void parse_config(Words& w, AdapterModel& m, int line)
{
    std::string_view first = w.next();
    // A copy looks ahead, so w still stands at the second word whichever form the line has. The
    // probe skips two more words and takes the next; on a shorter line kind stays empty and the
    // line is read as a page.
    Words probe = w;
    std::string_view kind;
    if (!probe.done() && (probe.next(), !probe.done()) && (probe.next(), !probe.done()))
        kind = probe.next();
    if (kind != "iocstatus" && kind != "header" && kind != "readheader")
        return parse_config_page(hex_number(first, 0xFFFFFFFF), w, m);
    // The braces matter: a braced list is evaluated left to right, so type, number and address are
    // read in that order. Parentheses would leave the order open.
    PageKey key{hex_number(first, 0xFF), small_number(w.next(), 0xFF), hex_number(w.next(), 0xFFFFFFFF)};
    // Steps over the kind word, which so far only the probe has consumed.
    w.next();
    if (kind == "iocstatus")
        return parse_config_status(key, w, m, line);
    Bytes header = hex_data(w);
    // Types from 0x10 up are extended pages with an 8-byte header; the others have 4 bytes. Type
    // 0x01 needs 4 and type 0x10 needs 8.
    if (header.size() != (std::get<0>(key) >= 0x10 ? 8u : 4u))
        fault("header of the wrong length");
    (kind == "header" ? m.headers : m.read_headers).add(key, m.put(header));
}

void parse_property(Words& w, AdapterModel& m, int)
{
    Pooled name = m.put(w.next());
    m.properties.add(name, m.put(hex_data(w)));
}

// The parts are optional but their order is fixed: scsi, transfer, count. Sense is accepted only
// directly after a scsi status, and code only directly after the sense values, so a part out of
// place reaches w.end() unread.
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
        // The flag separates a count of 0 from no count at all. With a count of 0 the status is
        // never used; without a count it applies to every command.
        s.counted = true;
        s.count = std::uint32_t(unsigned_number(w.next(), 0xFFFFFFFF));
    }
    w.end();
}

void parse_target(Words& w, AdapterModel& m, int)
{
    // Bus and target are read before the call below for the sake of order, which leaves only one
    // read among its arguments.
    unsigned bus = small_number(w.next(), 0xFF);
    unsigned target = small_number(w.next(), 0xFF);
    AdapterModel::Device d = AdapterModel::device(bus, target, small_number(w.next(), 0xFF));
    std::string_view kind = w.next();
    if (kind == "inquiry") {
        m.inquiry.add(d, m.put(hex_data(w)));
    } else if (kind == "iocstatus") {
        TargetStatus s;
        parse_target_status(w, s);
        // Kept apart from the inquiry data, so a device can have both; scsi_io then lets the
        // status decide the reply and uses the data as what is transferred.
        m.target_status.add(d, s);
    } else {
        fault("unknown target answer");
    }
}

void parse_sata(Words& w, AdapterModel& m, int)
{
    unsigned bus = small_number(w.next(), 0xFF);
    std::uint16_t d = AdapterModel::sata_device(bus, small_number(w.next(), 0xFF));
    std::string_view kind = w.next();
    if (kind == "smart") {
        Bytes page = hex_data(w);
        if (page.size() > 512)
            fault("SMART data longer than 512 bytes");
        m.sata_smart.add(d, m.put(page));
    } else if (kind == "iocstatus") {
        // A device may have this beside SMART data, in which case sata() reports the status and
        // sends no data.
        m.sata_status.add(d, status_word(w.next()));
        w.end();
    } else {
        fault("unknown sata answer");
    }
}

void parse_fail(Words& w, AdapterModel& m, int)
{
    // The number is a request function code. pass_through fails such a request with EIO before
    // looking at anything else in the model.
    m.fail.insert(hex_number(w.next(), 0xFF));
    w.end();
}

// `open error ERRNO`: the control node does not open.
void parse_open(Words& w, AdapterModel& m, int)
{
    if (w.next() != "error")
        fault("unknown open answer");
    auto e = errno_from_name(std::string(w.next()));
    if (!e)
        fault("unknown error name");
    m.open_error = *e;
    w.end();
}

// The client path is keyed by the text of the pair of phci and address. Since put() never merges
// equal strings, the key's offsets say nothing about equality, and lookups must compare text.
void parse_client(Words& w, AdapterModel& m, int)
{
    Pooled phci = m.put(w.next());
    Pooled addr = m.put(w.next());
    Pooled client = m.put(w.next());
    w.end();
    m.clients.add({phci, addr}, client);
}

// A new kind of line needs a parser of this signature and an entry here; a keyword not in the
// table is a fault.
constexpr std::pair<std::string_view, AdapterLine> adapter_lines[] = {
    {"register", parse_register}, {"iocfacts", parse_iocfacts}, {"portfacts", parse_portfacts},
    {"config", parse_config},     {"property", parse_property}, {"target", parse_target},
    {"sata", parse_sata},         {"fail", parse_fail},         {"client", parse_client},
    {"open", parse_open},
};

}  // namespace

std::optional<AdapterModel> parse_adapter_model(std::string_view text, ModelFault& result)
{
    return parse_adapter_model(lines_of(text), text.size(), result);
}

std::optional<AdapterModel> parse_adapter_model(const NextLine& next, std::size_t text_size, ModelFault& result)
{
    AdapterModel m;
    // The pool holds less than the text: it never moves while the text is
    // read (room never written takes no memory).
    m.pool.reserve(text_size);
    // A false result discards the half-filled model, so a caller gets either a complete model or
    // none.
    bool read = read_model_lines(next, result, [&](Words& w, int number) {
        std::string_view keyword = w.next();
        auto kind = std::find_if(std::begin(adapter_lines), std::end(adapter_lines),
                                 [&](const auto& k) { return k.first == keyword; });
        if (kind == std::end(adapter_lines))
            fault("unknown line");
        kind->second(w, m, number);
    });
    if (!read)
        return std::nullopt;
    // Must follow the last add and come before the first find.
    m.settle();
    return m;
}

// The adapter that answers from a model.

namespace {

// Follows the system call convention, so a handler can return the result directly.
int fail(int e)
{
    errno = e;
    return -1;
}

// Fixed-format sense data: 8 leading bytes and 10 additional ones.
constexpr std::size_t SENSE_LENGTH = 18;

}  // namespace

// Returns a position rather than a pointer, so the result stays valid when the pool grows or the
// model is moved. With 100 bytes in the pool, storing 4 gives offset 100 and size 4.
Pooled AdapterModel::put(std::span<const unsigned char> bytes)
{
    // A model file is at most 32 MiB, so the pool stays far below 4 GiB.
    Pooled p{std::uint32_t(pool.size()), std::uint32_t(bytes.size())};
    // The offset above must be taken before this append, and bytes must not lie inside the pool
    // itself.
    pool.insert(pool.end(), bytes.begin(), bytes.end());
    return p;
}

Pooled AdapterModel::put(std::string_view text)
{
    return put(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Properties and clients are keyed by pooled text, so their order needs a comparer that can reach
// this model's pool. The model can move when it is returned, so each lookup builds its own
// TextLess from the model it holds.
void AdapterModel::settle()
{
    registers.settle();
    pages.settle();
    headers.settle();
    read_headers.settle();
    page_status.settle();
    properties.settle(TextLess{this});
    inquiry.settle();
    target_status.settle();
    sata_smart.settle();
    sata_status.settle();
    clients.settle(TextLess{this});
}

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
        std::size_t n = std::min(length, data_size);
        // data is null when the request has no data in, and memcpy may not be given a null pointer
        // even for zero bytes.
        if (n > 0)
            std::memcpy(data, from, n);
        return n;
    }
};

// Checks the record, gathers it into an Exchange and dispatches on the request's function. The
// record itself is left unchanged; answers go to the buffers it points to.
int EmulatedAdapter::pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
    // The function code is decoded from the header, so a request shorter than that cannot be
    // dispatched.
    if (r.RequestSize < mpi::MPIRequestHeader_t::size)
        return fail(EINVAL);
    // A null reply or data pointer is accepted when its size is 0; the request pointer is
    // required.
    if (r.PtrRequest == 0 || (r.ReplySize > 0 && r.PtrReply == 0) || (r.DataSize > 0 && r.PtrData == 0))
        return fail(EFAULT);
    Exchange x;
    // A 20-byte request leaves bytes 20 to 63 zero, so fields it does not reach decode as 0. Bytes
    // past 64 are dropped.
    std::memcpy(x.request.data(), mpi::pointer_from<const unsigned char>(r.PtrRequest),
                std::min<std::size_t>(r.RequestSize, x.request.size()));
    x.reply = mpi::pointer_from<unsigned char>(r.PtrReply);
    x.reply_size = r.ReplySize;
    // For other directions data stays null with size 0, so write_data copies nothing into a buffer
    // that was not offered for input.
    if (r.DataDirection == mpi::SYM_DATA_IN || r.DataDirection == mpi::SYM_DATA_BOTH) {
        x.data = mpi::pointer_from<unsigned char>(r.PtrData);
        x.data_size = r.DataSize;
    }
    auto model = this->model();
    if (!model)
        return fail(EIO);
    const AdapterModel& m = *model;
    // Tested before the switch, so a listed function gives EIO even if it is one that would
    // otherwise get EINVAL.
    if (m.fail.count(x.function()))
        return fail(EIO);
    switch (x.function()) {
    case mpi::MPI_FUNCTION_IOC_FACTS: return facts(x, m.iocfacts);
    case mpi::MPI_FUNCTION_PORT_FACTS: return facts(x, m.portfacts);
    case mpi::MPI_FUNCTION_CONFIG: return config(m, x);
    case mpi::MPI_FUNCTION_SCSI_IO_REQUEST: return scsi_io(m, x);
    case mpi::MPI_FUNCTION_SATA_PASSTHROUGH: return sata(m, x);
    default: return fail(EINVAL);
    }
}

// The model's bytes are the whole reply frame, status included, and go out as they stand.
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
void put_page_header(mpi::ConfigReply_t& reply, std::span<const unsigned char> header)
{
    reply.Header = mpi::decode<mpi::ConfigPageHeader_t>(header);
    // Both tests are needed: in an ordinary page longer than 8 bytes, bytes 4 to 7 are page
    // contents, not header fields.
    if (header.size() >= mpi::ConfigExtendedPageHeader_t::size &&
        (reply.Header.PageType & 0x0F) == mpi::MPI_CONFIG_PAGETYPE_EXTENDED) {
        auto extended = mpi::decode<mpi::ConfigExtendedPageHeader_t>(header);
        reply.ExtPageLength = extended.ExtPageLength;
        reply.ExtPageType = extended.ExtPageType;
    }
}

// The status of the latest line for the page that names this action or
// every action.
std::optional<std::uint16_t> page_status(const AdapterModel& m, const PageKey& key, int action)
{
    const PageStatus* every = m.page_status.find(std::pair(key, -1));
    const PageStatus* this_one = m.page_status.find(std::pair(key, action));
    const PageStatus* best = every && (!this_one || every->line > this_one->line) ? every : this_one;
    return best ? std::optional(best->status) : std::nullopt;
}

}  // namespace

int EmulatedAdapter::config(const AdapterModel& m, const Exchange& x)
{
    auto req = mpi::decode<mpi::Config_t>(x.request);
    // The key is built as parse_config_page builds it, with the extended type in place of 0x0F, or
    // pages would not be found.
    unsigned type = req.Header.PageType & 0x0F;
    if (type == mpi::MPI_CONFIG_PAGETYPE_EXTENDED)
        type = req.ExtPageType;
    PageKey key{type, req.Header.PageNumber, req.PageAddress};
    const Pooled* page = m.pages.find(key);
    bool header_only = req.Action == mpi::MPI_CONFIG_ACTION_PAGE_HEADER;
    // A header line overrides the page's own leading bytes: one table serves the header action,
    // the other every other action.
    const Pooled* header = (header_only ? m.headers : m.read_headers).find(key);

    mpi::ConfigReply_t reply;
    reply.Action = req.Action;
    reply.header.Function = mpi::MPI_FUNCTION_CONFIG;
    // The length is counted in 32-bit words, not bytes.
    reply.header.MsgLength = mpi::ConfigReply_t::size / 4;
    reply.ExtPageType = req.ExtPageType;
    // Filled in before the status is decided, so an error reply still carries the header when one
    // is known.
    if (header || page)
        put_page_header(reply, m.bytes(header ? *header : *page));
    // A status line of 0 counts as no line, and the usual checks follow. Otherwise the order is:
    // the given status, then an unsupported action, then a missing page. A header request is
    // satisfied by a header line alone, but a read needs the page, and only a successful read
    // copies data.
    std::uint16_t status = page_status(m, key, req.Action).value_or(0);
    if (status != 0)
        reply.header.IOCStatus = status;
    else if (!header_only && req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_CURRENT &&
             req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_NVRAM)
        reply.header.IOCStatus = mpi::MPI_IOCSTATUS_CONFIG_INVALID_ACTION;
    else if (!page && !(header_only && header))
        reply.header.IOCStatus = mpi::MPI_IOCSTATUS_CONFIG_INVALID_PAGE;
    else if (!header_only)
        x.write_data(m.bytes(*page).data(), page->size);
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
    // Additional length: the bytes that follow byte 7, here 10.
    s[7] = SENSE_LENGTH - 8;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

void set_sense(mpi::SCSI_REPLY& r, const std::array<unsigned char, SENSE_LENGTH>& sense)
{
    std::copy(sense.begin(), sense.end(), r.sense.begin());
    // The count also decides whether scsi_io sends the sense bytes at all.
    r.reply.SenseCount = SENSE_LENGTH;
}

}  // namespace

int EmulatedAdapter::scsi_io(const AdapterModel& m, const Exchange& x)
{
    auto req = mpi::decode<mpi::SCSIIORequest_t>(x.request);
    // Only byte 1 of the LUN field is used, which holds the number of a simple LUN below 256.
    AdapterModel::Device dev = AdapterModel::device(req.Bus, req.TargetID, req.LUN[1]);
    mpi::SCSI_REPLY r;
    r.reply.TargetID = req.TargetID;
    r.reply.Bus = req.Bus;
    r.reply.header.Function = mpi::MPI_FUNCTION_SCSI_IO_REQUEST;
    r.reply.header.MsgLength = mpi::SCSIIOReply_t::size / 4;
    const Pooled* pooled = m.inquiry.find(dev);
    std::optional<std::span<const unsigned char>> answer;
    if (pooled)
        answer = m.bytes(*pooled);
    const TargetStatus* status = m.target_status.find(dev);
    // Once a counted status is used up, the device answers as if it had no status line. With a
    // count of 2, the first two commands get the status and the third finds 2 >= 2. The tally is
    // kept in the adapter, across requests.
    if (status && status->counted && answered_[dev] >= status->count)
        status = nullptr;
    if (status) {
        ++answered_[dev];
        r.reply.header.IOCStatus = status->iocstatus;
        r.reply.SCSIStatus = status->scsi;
        if (status->sense)
            set_sense(r, fixed_sense(status->code, status->key, status->asc, status->ascq));
        // The count reported comes from the status line, cut to the buffer, and not from the bytes
        // copied. With transfer 96, a 255-byte buffer and 36 bytes of inquiry data, the reply says
        // 96 and 36 bytes are written.
        std::size_t n = std::min<std::size_t>(status->transfer, x.data_size);
        r.reply.TransferCount = std::uint32_t(n);
        if (answer)
            x.write_data(answer->data(), std::min(n, answer->size()));
    } else if (!answer) {
        r.reply.header.IOCStatus = mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
    } else if (req.CDB[0] != 0x12 || (req.CDB[1] & 0x01)) {
        // Without a status line only a standard INQUIRY (0x12) is answered. Others get CHECK
        // CONDITION with ILLEGAL REQUEST: 0x20 for an unsupported command, 0x24 for an INQUIRY
        // that asks for a vital product data page.
        r.reply.SCSIStatus = 0x02;
        set_sense(r, fixed_sense(0x70, 0x05, req.CDB[0] != 0x12 ? 0x20 : 0x24, 0x00));
    } else {
        // CDB byte 4 is the allocation length. With 96 bytes of data, a length of 36 and a larger
        // buffer, 36 bytes are sent.
        std::size_t n = x.write_data(answer->data(), std::min<std::size_t>(answer->size(), req.CDB[4]));
        r.reply.TransferCount = std::uint32_t(n);
    }
    auto frame = mpi::encode(r);
    // The encoded frame has room for sense data in any case; its bytes are sent only when there is
    // some.
    std::size_t length = mpi::SCSIIOReply_t::size + (r.reply.SenseCount ? SENSE_LENGTH : 0);
    x.write_reply(frame.data(), length);
    return 0;
}

int EmulatedAdapter::sata(const AdapterModel& m, const Exchange& x)
{
    auto req = mpi::decode<mpi::SataPassthroughRequest_t>(x.request);
    std::uint16_t dev = AdapterModel::sata_device(req.Bus, req.TargetID);
    mpi::SataPassthroughReply_t r;
    r.header.Function = mpi::MPI_FUNCTION_SATA_PASSTHROUGH;
    r.header.MsgLength = mpi::SataPassthroughReply_t::size / 4;
    r.PassthroughFlags = req.PassthroughFlags;
    const Pooled* smart = m.sata_smart.find(dev);
    // Bytes 2 and 3 of the FIS are the ATA command and feature: SMART, READ DATA.
    bool smart_read = req.CommandFIS[2] == 0xB0 && req.CommandFIS[3] == 0xD0;
    // The presence of the line decides, not its value: unlike in config(), a status of 0 is
    // reported as it is and no data is copied.
    if (const std::uint16_t* status = m.sata_status.find(dev))
        r.header.IOCStatus = *status;
    else if (!smart)
        r.header.IOCStatus = mpi::MPI_IOCSTATUS_SCSI_DEVICE_NOT_THERE;
    else if (!smart_read)
        r.header.IOCStatus = mpi::MPI_IOCSTATUS_INVALID_FIELD;
    else
        r.TransferCount = std::uint32_t(x.write_data(m.bytes(*smart).data(), std::min<std::size_t>(smart->size, 512)));
    auto frame = mpi::encode(r);
    x.write_reply(frame.data(), frame.size());
    return 0;
}

int EmulatedAdapter::register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record)
{
    auto r = mpi::decode<mpi::SYM_REG_ACCESS>(record);
    if (r.Command != mpi::REG_IO_READ)
        return fail(EACCES);  // a model never changes
    auto model = this->model();
    if (!model)
        return fail(EIO);
    // A register the model does not list is an error, not a zero value.
    const std::uint32_t* value = model->registers.find(r.RegOffset);
    if (!value)
        return fail(EINVAL);
    r.RegData = *value;
    record = mpi::encode(r);
    return 0;
}

int EmulatedAdapter::get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record)
{
    auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
    if (r.PtrName == 0 || (r.BufferLen > 0 && r.PtrBuffer == 0))
        return fail(EFAULT);
    auto model = this->model();
    if (!model)
        return fail(EIO);
    // The name is bounded by NameLen and needs no terminator.
    std::string_view name(mpi::pointer_from<const char>(r.PtrName), r.NameLen);
    const Pooled* value = model->properties.find(name, AdapterModel::TextLess{model.get()});
    if (!value)
        return fail(ENOENT);
    std::size_t n = std::min<std::size_t>(value->size, r.BufferLen);
    if (n > 0)
        std::memcpy(mpi::pointer_from<unsigned char>(r.PtrBuffer), model->bytes(*value).data(), n);
    // The full size is reported even when the copy was cut, so the caller can tell and ask again.
    // An 8-byte value and a 4-byte buffer give 4 bytes and a length of 8; a buffer length of 0
    // asks for the size alone.
    r.PropertyLen = value->size;
    record = mpi::encode(r);
    return 0;
}

int EmulatedAdapter::client_path(const std::string& phci, const std::string& addr, std::string& client)
{
    auto model = this->model();
    if (!model)
        return fail(EIO);
    // The key is made of plain string views while the table holds pooled pairs, so TextLess has to
    // compare the two forms by text.
    const Pooled* path = model->clients.find(std::pair(std::string_view(phci), std::string_view(addr)),
                                             AdapterModel::TextLess{model.get()});
    if (!path)
        return fail(ENXIO);
    // Copied into the caller's string, so the result does not depend on the model's pool. On
    // failure client is left as it was.
    client = std::string(model->text(*path));
    return 0;
}

}  // namespace host
