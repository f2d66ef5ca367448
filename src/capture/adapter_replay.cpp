// The model of a recorded adapter port: its lines drafted from the
// exchanges kept, and checked against every request the port was asked,
// replayed in order on the adapter the lines make.
#include <algorithm>
#include <memory>
#include <set>

#include "capture/adapter_exchange.h"
#include "mpi/records.h"

namespace host::recorded {

namespace {

// The replay of one request on the adapter the model makes: empty when it
// answers as the port did, else how it differs.
std::string outcome(bool port, bool model)
{
    if (port == model)
        return {};
    return port ? "completed by the driver, failed by the model" : "failed by the driver, completed by the model";
}

std::string difference(const char* what, const Bytes& port, const Bytes& model)
{
    for (std::size_t i = 0; i < port.size() && i < model.size(); ++i)
        if (port[i] != model[i])
            return format_text("%s byte %zu is %02x, the model answers %02x", what, i, unsigned(port[i]),
                          unsigned(model[i]));
    return {};
}

template <class R>
bool named_in(std::size_t at)
{
    static constexpr auto fields = mpi::extents<R>();
    return std::any_of(fields.begin(), fields.end(),
                       [at](const mpi::extent& e) { return at >= e.offset && at < e.offset + e.width; });
}

// Whether byte `at` of a reply to `function` lies in a field of its record.
bool named_byte(unsigned char function, std::size_t at)
{
    switch (function) {
    case mpi::MPI_FUNCTION_IOC_FACTS: return named_in<mpi::IOCFactsReply_t>(at);
    case mpi::MPI_FUNCTION_PORT_FACTS: return named_in<mpi::PortFactsReply_t>(at);
    case mpi::MPI_FUNCTION_CONFIG: return named_in<mpi::ConfigReply_t>(at);
    case mpi::MPI_FUNCTION_SCSI_IO_REQUEST: return named_in<mpi::SCSI_REPLY>(at);
    case mpi::MPI_FUNCTION_SATA_PASSTHROUGH: return named_in<mpi::SataPassthroughReply_t>(at);
    default: return named_in<mpi::MPIDefaultReply_t>(at);
    }
}

// The first reply byte that differs in a field; else the first that
// differs at all, with `reserved` set.
std::string reply_difference(unsigned char function, const Bytes& port, const Bytes& model, bool& reserved)
{
    std::optional<std::size_t> other;
    for (std::size_t i = 0; i < port.size() && i < model.size(); ++i) {
        if (port[i] == model[i])
            continue;
        if (named_byte(function, i))
            return format_text("reply byte %zu is %02x, the model answers %02x", i, unsigned(port[i]), unsigned(model[i]));
        if (!other)
            other = i;
    }
    if (!other)
        return {};
    reserved = true;
    return format_text("reply byte %zu, which no field names, is %02x, the model answers %02x", *other,
                  unsigned(port[*other]), unsigned(model[*other]));
}

std::string replay_pass(AdapterPort& port, const Exchange& x, bool& reserved)
{
    // One byte more than asked, so that no buffer is without an address.
    Bytes request = x.request, reply = x.reply_before, data = x.data_in() ? x.data_before : Bytes(x.data_size),
          out(x.data_out_size);
    for (Bytes* b : {&request, &reply, &data, &out})
        b->push_back(0);
    mpi::SYM_PASS_THRU r;
    r.PtrRequest = mpi::address_of(request.data());
    r.RequestSize = x.request_size;
    r.PtrReply = mpi::address_of(reply.data());
    r.ReplySize = x.reply_size;
    r.PtrData = mpi::address_of(data.data());
    r.DataSize = x.data_size;
    r.DataDirection = x.direction;
    r.PtrDataOut = mpi::address_of(out.data());
    r.DataOutSize = x.data_out_size;
    auto record = mpi::encode(r);
    bool ok = port.pass_through(record) == 0;
    reply.pop_back();
    data.pop_back();
    std::string why = outcome(x.ok, ok);
    if (why.empty() && x.data_in())
        why = difference("data", x.data_after, data);
    if (why.empty())
        why = reply_difference(x.function(), x.reply_after, reply, reserved);
    return why;
}

std::string replay_register(AdapterPort& port, const Exchange& x)
{
    mpi::frame<mpi::SYM_REG_ACCESS> record{};
    std::copy_n(x.request.begin(), std::min(x.request.size(), record.size()), record.begin());
    bool ok = port.register_access(record) == 0;
    std::string why = outcome(x.ok, ok);
    return why.empty() ? difference("record", x.reply_after, Bytes(record.begin(), record.end())) : why;
}

std::string replay_property(AdapterPort& port, const Exchange& x)
{
    Bytes name = x.request, buffer = x.data_before;
    name.push_back(0);
    buffer.push_back(0);
    mpi::SYM_GET_PROPERTY r;
    r.PtrName = mpi::address_of(name.data());
    r.NameLen = std::uint32_t(x.request.size());
    r.PtrBuffer = mpi::address_of(buffer.data());
    r.BufferLen = x.data_size;
    auto record = mpi::encode(r);
    bool ok = port.get_property(record) == 0;
    buffer.pop_back();
    std::string why = outcome(x.ok, ok);
    if (why.empty())
        why = difference("value", x.data_after, buffer);
    if (why.empty())
        why = difference("record", x.reply_after, Bytes(record.begin() + 16, record.end()));
    return why;
}

// Replays every run of every opening, in order, each on a fresh adapter.
void check_replay(const Store& s, const std::string& text, Notes& notes)
{
    ModelFault fault;
    auto model = parse_adapter_model(text, fault);
    if (!model) {
        notes.add("the model", format_text("line %d: %s", fault.line, fault.fault.c_str()));
        return;
    }
    auto shared = std::make_shared<const AdapterModel>(std::move(*model));
    // Runs that asked the same requests in the same order are replayed once:
    // a fresh adapter of the model answers them alike.
    std::set<std::vector<std::uint32_t>> replayed;
    for (const auto& seg : s.segments) {
        if (!replayed.insert(seg.order).second)
            continue;
        EmulatedAdapter port([shared] { return shared; });
        for (std::uint32_t i : seg.order) {
            const Exchange& x = s.exchanges[i];
            bool reserved = false;
            std::string why = x.kind == Kind::register_access ? replay_register(port, x)
                              : x.kind == Kind::property      ? replay_property(port, x)
                                                              : replay_pass(port, x, reserved);
            if (reserved)
                notes.alike(format_text("reserved %02x", x.function()), x, why);
            else if (!why.empty())
                notes.add(x, why);
        }
    }
}

}  // namespace

std::string model_lines(const Store& s, const std::string& node, std::vector<std::string>& unsaid)
{
    Notes notes;
    std::string text = draft_lines(s, notes);
    check_replay(s, text, notes);
    for (const auto& line : s.unkept)
        unsaid.push_back(node + ": " + line);
    for (const auto& line : notes.text())
        unsaid.push_back(node + ": " + line);
    return text;
}

}  // namespace host::recorded
