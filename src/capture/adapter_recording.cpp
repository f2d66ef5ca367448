/*
 * Wraps an adapter port so that its requests and answers are kept, and a repeated request can be
 * answered without asking the port again. record_adapter numbers each opening and returns a
 * RecordingPort; its calls copy the caller's input first, look for an earlier reusable success,
 * and otherwise ask the inner port and keep what came back. Ports given the same adapter_answers
 * share one Store, read and changed under its lock. begin_pass separates the runs in that store,
 * and model_text drafts the model from it.
 */
#include "capture/adapter_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/adapter_exchange.h"
#include "mpi/records.h"

namespace host {

namespace recorded {

std::uint32_t Store::keep(Exchange x, unsigned opening, std::optional<std::size_t>& segment, bool reusable)
{
    std::string input = x.input();
    std::vector<std::uint32_t>& alike = distinct[input];
    // One request may have had several answers. If it is answered A, B, A in one segment of an
    // empty store, exchanges 0 and 1 are kept and the order reads 0, 1, 0.
    auto found = std::find_if(alike.begin(), alike.end(), [&](std::uint32_t i) { return exchanges[i].same_answer(x); });
    std::uint32_t index = 0;
    if (found != alike.end()) {
        index = *found;
    } else {
        index = std::uint32_t(exchanges.size());
        alike.push_back(index);
        exchanges.push_back(std::move(x));
    }
    // A result that is not reusable bars its request for good: the earlier success is dropped, and
    // since nothing leaves `failing`, a later success is not offered either.
    if (!reusable) {
        answered.erase(input);
        failing.insert(std::move(input));
    } else if (!failing.count(input)) {
        // emplace leaves an existing entry alone, so the first success stays the answer when two
        // openings asked the port at the same time.
        answered.emplace(std::move(input), index);
    }
    follow(index, opening, segment);
    return index;
}

void Store::follow(std::uint32_t index, unsigned opening, std::optional<std::size_t>& segment)
{
    // A segment belongs to one opening in one pass. The opening's first request starts one, and so
    // does its first request after begin_pass.
    if (!segment || segments[*segment].pass != pass) {
        segment = segments.size();
        segments.push_back({opening, pass, {}});
    }
    segments[*segment].order.push_back(index);
}

}  // namespace recorded

struct adapter_answers::state : recorded::Store {};

adapter_answers::adapter_answers() : kept(std::make_unique<state>()) {}
adapter_answers::~adapter_answers() = default;

bool adapter_answers::opened() const
{
    std::lock_guard hold(kept->lock);
    return kept->openings > 0;
}

void adapter_answers::begin_pass()
{
    std::lock_guard hold(kept->lock);
    // Open ports are not told; each sees the new number in follow() at its next request. Answers
    // from earlier passes stay usable.
    ++kept->pass;
}

std::string adapter_answers::model_text(const std::string& node, std::vector<std::string>& unsaid) const
{
    std::lock_guard hold(kept->lock);
    return recorded::model_lines(*kept, node, unsaid);
}

namespace {

using recorded::Bytes;
using recorded::Exchange;
using recorded::Kind;

// Copies from the caller's memory, given as a number. A null address or zero length gives no
// bytes; otherwise all `n` bytes must be readable.
Bytes copy_of(std::uint64_t address, std::size_t n)
{
    if (n == 0 || address == 0)
        return {};
    const auto* p = mpi::pointer_from<const unsigned char>(address);
    return Bytes(p, p + n);
}

// Writes as many bytes as were kept, so the buffer at `address` must be at least that long.
void write_back(std::uint64_t address, const Bytes& b)
{
    if (!b.empty() && address != 0)
        std::memcpy(mpi::pointer_from<unsigned char>(address), b.data(), b.size());
}

// The request a pass-through record makes, with the caller's buffers as
// handed in; empty (and `why` said) when it cannot be kept.
std::optional<Exchange> pass_request(const mpi::SYM_PASS_THRU& r, const char*& why)
{
    if (r.RequestSize < mpi::MPIRequestHeader_t::size || r.PtrRequest == 0) {
        why = "a request too short to hold its function";
        return std::nullopt;
    }
    // Checked before anything is copied, so that the caller's sizes cannot ask for larger copies
    // than these limits.
    if (r.RequestSize > recorded::MAX_REQUEST || r.ReplySize > recorded::MAX_BUFFER ||
        r.DataSize > recorded::MAX_BUFFER || r.DataOutSize > recorded::MAX_BUFFER) {
        why = "buffers larger than a capture keeps";
        return std::nullopt;
    }
    // A null pointer is accepted where its size is zero.
    if ((r.ReplySize > 0 && r.PtrReply == 0) || (r.DataSize > 0 && r.PtrData == 0) ||
        (r.DataOutSize > 0 && r.PtrDataOut == 0) || r.DataDirection > mpi::SYM_DATA_BOTH) {
        why = "a request whose buffers are missing";
        return std::nullopt;
    }
    Exchange x;
    x.request_size = r.RequestSize;
    x.reply_size = r.ReplySize;
    x.data_size = r.DataSize;
    x.direction = r.DataDirection;
    x.data_out_size = r.DataOutSize;
    x.request = copy_of(r.PtrRequest, r.RequestSize);
    // Taken before the port is called, which may overwrite these buffers. Of the data-out buffer
    // only the size is kept.
    x.reply_before = copy_of(r.PtrReply, r.ReplySize);
    if (x.data_in())
        x.data_before = copy_of(r.PtrData, r.DataSize);
    return x;
}

// How a pass-through that was not kept is named: by its message when its
// start can be read.
std::string pass_name(const mpi::SYM_PASS_THRU& r)
{
    if (r.PtrRequest == 0 || r.RequestSize < mpi::MPIRequestHeader_t::size)
        return "pass-through of " + std::to_string(r.RequestSize) + " bytes";
    Exchange x;
    // This also names requests refused for their size, so at most 64 bytes are copied.
    x.request = copy_of(r.PtrRequest, std::min<std::size_t>(r.RequestSize, 64));
    return recorded::describe(x);
}

// A completed pass-through whose answer may stand for the same request
// again: one that sends no data and that the adapter ended without fault.
bool reusable(const Exchange& x)
{
    if (!x.ok || x.direction == mpi::SYM_DATA_OUT || x.direction == mpi::SYM_DATA_BOTH || x.data_out_size != 0)
        return false;
    // The frame starts zeroed and the copy is bounded by both sizes: a short reply leaves zeros
    // behind it, a long one is cut.
    mpi::frame<mpi::SCSIIOReply_t> reply{};
    std::copy_n(x.reply_after.begin(), std::min(x.reply_after.size(), reply.size()), reply.begin());
    auto r = mpi::decode<mpi::SCSIIOReply_t>(reply);
    switch (x.function()) {
    case mpi::MPI_FUNCTION_IOC_FACTS:
    case mpi::MPI_FUNCTION_PORT_FACTS:
    case mpi::MPI_FUNCTION_CONFIG:
    case mpi::MPI_FUNCTION_SATA_PASSTHROUGH: return r.header.IOCStatus == 0;
    // The adapter can deliver a command that the device then refuses: IOCStatus 0 with SCSIStatus
    // 2 (check condition) is not reusable.
    case mpi::MPI_FUNCTION_SCSI_IO_REQUEST: return r.header.IOCStatus == 0 && r.SCSIStatus == 0;
    default: return false;
    }
}

// One opening of the port. It owns the inner port and shares the store, which therefore outlives
// each port that records into it.
class RecordingPort : public AdapterPort {
public:
    RecordingPort(std::unique_ptr<AdapterPort> inner, std::shared_ptr<adapter_answers> into, unsigned opening)
        : inner_(std::move(inner)), answers_(std::move(into)), opening_(opening)
    {
    }
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override;
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override;
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override;

private:
    adapter_answers::state& kept() { return *answers_->kept; }
    // Answers `x` from an earlier success with the same request: `write`
    // gives the caller what the port gave then. False when there is none.
    template <class Write>
    bool answer_kept(const Exchange& x, Write write)
    {
        // Held until the answer is written and followed, so that no other opening changes the
        // exchanges while `write` reads one. `write` must not take this lock itself. The repeat
        // still enters the segment's order, though the port never saw it.
        std::lock_guard hold(kept().lock);
        auto found = kept().answered.find(x.input());
        if (found == kept().answered.end())
            return false;
        write(kept().exchanges[found->second]);
        kept().follow(found->second, opening_, segment_);
        return true;
    }
    // Keeps the exchange `x` that the port answered with `result`; the
    // result, errno as the port left it.
    int keep(Exchange x, int result, bool again)
    {
        // Taking the lock and allocating may change errno, which the caller may read after a
        // failure.
        int saved = errno;
        {
            std::lock_guard hold(kept().lock);
            kept().keep(std::move(x), opening_, segment_, again);
        }
        errno = saved;
        return result;
    }
    // A request passed on without being kept; noted when it completed.
    int unkept(int result, const std::string& name, const char* why)
    {
        int saved = errno;
        // A failed request leaves no note, and a repeated one leaves the same line only once.
        if (result == 0) {
            std::lock_guard hold(kept().lock);
            std::string line = name + ": " + why + ", not kept";
            auto& lines = kept().unkept;
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                lines.push_back(std::move(line));
        }
        errno = saved;
        return result;
    }

    std::unique_ptr<AdapterPort> inner_;
    std::shared_ptr<adapter_answers> answers_;
    unsigned opening_;
    std::optional<std::size_t> segment_;  // this opening's requests of the current run
};

int RecordingPort::pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record)
{
    auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
    const char* why = "";
    auto x = pass_request(r, why);
    // The port is still asked and the caller gets its result; only the keeping is skipped.
    if (!x)
        return unkept(inner_->pass_through(record), pass_name(r), why);
    bool answered = answer_kept(*x, [&](const Exchange& k) {
        write_back(r.PtrReply, k.reply_after);
        if (k.data_in())
            write_back(r.PtrData, k.data_after);
    });
    // Only successes are offered for reuse, so a kept answer is always reported as 0.
    if (answered)
        return 0;
    int result = inner_->pass_through(record);
    x->ok = result == 0;
    x->reply_after = copy_of(r.PtrReply, r.ReplySize);
    if (x->data_in())
        x->data_after = copy_of(r.PtrData, r.DataSize);
    // Decided before the call below, which moves the exchange away.
    bool again = reusable(*x);
    return keep(std::move(*x), result, again);
}

int RecordingPort::register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record)
{
    Exchange x;
    x.kind = Kind::register_access;
    // The whole record is the request, and the whole record as the port left it is the answer.
    x.request.assign(record.begin(), record.end());
    bool answered = answer_kept(x, [&](const Exchange& k) {
        std::copy_n(k.reply_after.begin(), std::min(k.reply_after.size(), record.size()), record.begin());
    });
    if (answered)
        return 0;
    int result = inner_->register_access(record);
    x.ok = result == 0;
    x.reply_after.assign(record.begin(), record.end());
    // Only a read may be answered again; a write is the caller's to make.
    bool again = x.ok && mpi::decode<mpi::SYM_REG_ACCESS>(record).Command == mpi::REG_IO_READ;
    return keep(std::move(x), result, again);
}

int RecordingPort::get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record)
{
    // The sizes of the record lie after its two pointers.
    constexpr std::size_t SIZES = 16;
    auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
    // Such a request goes to the port unrecorded. A null buffer is fine when its length is zero.
    if (r.PtrName == 0 || r.NameLen > recorded::MAX_REQUEST || r.BufferLen > recorded::MAX_BUFFER ||
        (r.BufferLen > 0 && r.PtrBuffer == 0))
        return unkept(inner_->get_property(record), "property", "a request whose buffers cannot be kept");
    Exchange x;
    x.kind = Kind::property;
    x.request = copy_of(r.PtrName, r.NameLen);
    x.data_size = r.BufferLen;
    x.data_before = copy_of(r.PtrBuffer, r.BufferLen);
    bool answered = answer_kept(x, [&](const Exchange& k) {
        write_back(r.PtrBuffer, k.data_after);
        // The first 16 bytes are the caller's own two pointers, which may differ between equal
        // requests, so only what follows them is replaced.
        std::copy_n(k.reply_after.begin(), std::min(k.reply_after.size(), record.size() - SIZES),
                    record.begin() + SIZES);
    });
    if (answered)
        return 0;
    int result = inner_->get_property(record);
    x.ok = result == 0;
    x.data_after = copy_of(r.PtrBuffer, r.BufferLen);
    x.reply_after.assign(record.begin() + SIZES, record.end());
    bool again = x.ok;
    return keep(std::move(x), result, again);
}

}  // namespace

std::unique_ptr<AdapterPort> record_adapter(std::unique_ptr<AdapterPort> inner, std::shared_ptr<adapter_answers> into)
{
    // Without a store the port is returned unwrapped, and without a port the result is null.
    if (!inner || !into)
        return inner;
    unsigned opening = 0;
    {
        std::lock_guard hold(into->kept->lock);
        // The first opening gets number 0 and leaves the count at 1, which is what opened() tests.
        opening = into->kept->openings++;
    }
    return std::make_unique<RecordingPort>(std::move(inner), std::move(into), opening);
}

}  // namespace host
