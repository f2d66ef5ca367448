#include "host/adapter_model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mpi/records.h"

namespace host {

namespace {

int fail(int e)
{
    errno = e;
    return -1;
}

constexpr std::uint16_t INVALID_PAGE = 0x0022;
constexpr std::uint16_t INVALID_ACTION = 0x0020;
constexpr std::uint16_t INVALID_FIELD = 0x0007;
constexpr std::uint16_t DEVICE_NOT_THERE = 0x0043;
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

    unsigned char function() const { return request[3]; }
    // Writes a reply frame built to `length` bytes, cut to the reply buffer.
    void write_reply(const unsigned char* frame, std::size_t length) const
    {
        std::memcpy(reply, frame, std::min(length, reply_size));
    }
    // Copies data in, cut to the data buffer; the count copied.
    std::size_t write_data(const unsigned char* from, std::size_t length) const
    {
        std::size_t n = std::min(length, data_size);
        if (n > 0)
            std::memcpy(data, from, n);
        return n;
    }
};

int EmulatedAdapter::pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
    if (r.RequestSize < 4)
        return fail(EINVAL);
    if (r.PtrRequest == 0 || (r.ReplySize > 0 && r.PtrReply == 0) || (r.DataSize > 0 && r.PtrData == 0))
        return fail(EFAULT);
    Exchange x;
    std::memcpy(x.request.data(), mpi::pointer_from<const unsigned char>(r.PtrRequest),
                std::min<std::size_t>(r.RequestSize, x.request.size()));
    x.reply = mpi::pointer_from<unsigned char>(r.PtrReply);
    x.reply_size = r.ReplySize;
    if (r.DataDirection == 1 || r.DataDirection == 3) {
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
    if (type == 0x0F)
        type = req.ExtPageType;
    PageKey key{type, req.Header.PageNumber, req.PageAddress};
    const Bytes* page = find_in(m_.pages, key);
    bool header_only = req.Action == mpi::MPI_CONFIG_ACTION_PAGE_HEADER;
    const Bytes* header = find_in(header_only ? m_.headers : m_.read_headers, key);

    mpi::ConfigReply_t reply;
    reply.Action = req.Action;
    reply.header.Function = mpi::MPI_FUNCTION_CONFIG;
    reply.header.MsgLength = mpi::ConfigReply_t::size / 4;
    reply.ExtPageType = req.ExtPageType;
    if (header || page)
        put_page_header(reply, header ? *header : *page);
    std::uint16_t status = page_status(find_in(m_.page_status, key), req.Action).value_or(0);
    if (status != 0)
        reply.header.IOCStatus = status;
    else if (!header_only && req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_CURRENT &&
             req.Action != mpi::MPI_CONFIG_ACTION_PAGE_READ_NVRAM)
        reply.header.IOCStatus = INVALID_ACTION;
    else if (!page && !(header_only && header))
        reply.header.IOCStatus = INVALID_PAGE;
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
    if (status && status->count && answered_[dev] >= *status->count)
        status = nullptr;
    if (status) {
        ++answered_[dev];
        r.reply.header.IOCStatus = status->iocstatus;
        r.reply.SCSIStatus = status->scsi;
        if (status->sense)
            set_sense(r, fixed_sense(status->code, status->key, status->asc, status->ascq));
        std::size_t n = std::min<std::size_t>(status->transfer, x.data_size);
        r.reply.TransferCount = std::uint32_t(n);
        if (answer)
            x.write_data(answer->data(), std::min(n, answer->size()));
    } else if (!answer) {
        r.reply.header.IOCStatus = DEVICE_NOT_THERE;
    } else if (req.CDB[0] != 0x12 || (req.CDB[1] & 0x01)) {
        r.reply.SCSIStatus = 0x02;
        set_sense(r, fixed_sense(0x70, 0x05, req.CDB[0] != 0x12 ? 0x20 : 0x24, 0x00));
    } else {
        std::size_t n = x.write_data(answer->data(), std::min<std::size_t>(answer->size(), req.CDB[4]));
        r.reply.TransferCount = std::uint32_t(n);
    }
    auto frame = mpi::encode(r);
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
    bool smart_read = req.CommandFIS[2] == 0xB0 && req.CommandFIS[3] == 0xD0;
    if (const std::uint16_t* status = find_in(m_.sata_status, dev))
        r.header.IOCStatus = *status;
    else if (!smart)
        r.header.IOCStatus = DEVICE_NOT_THERE;
    else if (!smart_read)
        r.header.IOCStatus = INVALID_FIELD;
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
    record = mpi::encode(r);
    return 0;
}

int EmulatedAdapter::get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record)
{
    auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
    if (r.PtrName == 0 || (r.BufferLen > 0 && r.PtrBuffer == 0))
        return fail(EFAULT);
    std::string name(mpi::pointer_from<const char>(r.PtrName), r.NameLen);
    const Bytes* value = find_in(m_.properties, name);
    if (!value)
        return fail(ENOENT);
    std::size_t n = std::min<std::size_t>(value->size(), r.BufferLen);
    if (n > 0)
        std::memcpy(mpi::pointer_from<unsigned char>(r.PtrBuffer), value->data(), n);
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
