// The recorder's device requests: each answer kept as the model line that
// gives it again, a request answered well before answered from the record.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <unistd.h>

#include "capture/recording_host.h"
#include "capture/recording_state.h"

namespace host {

namespace {

using kind = name_fact::kind;
using lock_hold = std::lock_guard<std::mutex>;
using State = recording_state;

// The two operation codes a model answers by name; command_of puts each other code into one group,
// which keep_other then judges. A code added here needs its own case in command_of and a name in
// command_text.
constexpr unsigned char INQUIRY = 0x12;
constexpr unsigned char LOG_SENSE = 0x4D;
// The 8 header bytes of fixed-format sense data and the 10 that byte 7 announces after them.
constexpr std::size_t SENSE_LENGTH = 18;

// One request to a device: answered from what `cached` holds (by `give`),
// else asked (`ask`) and its answer kept (`keep`) unless the host had
// something to say about it (a request that timed out).
template <typename Cached, typename Ask, typename Give, typename Keep>
int device_request(State& s, int fd, const char* request, Cached cached, Ask ask, Give give, Keep keep)
{
    // The node is copied out because the map iterator must not be used once the lock is let go. A
    // descriptor without an entry in fds leaves it empty: the request still goes to the inner
    // host, but nothing is looked up or kept. Answers belong to the node, so two descriptors open
    // on one node share them.
    std::string node;
    {
        lock_hold hold(s.lock);
        auto it = s.fds.find(fd);
        if (it != s.fds.end()) {
            node = it->second.node;
            auto& answer = cached(s.devices[node]);
            if (answer)
                return give(*answer);
        }
    }
    // The lock is free while the device is asked, so a slow request holds up no other descriptor.
    // Two callers may therefore both miss the record and both ask; keep then runs once for each.
    held_lines held;
    int rc = ask();
    // Saved at once, since the bookkeeping below may change errno and the caller must see the
    // device's own.
    int error = errno;
    const auto& lines = held.tell();
    if (!node.empty()) {
        lock_hold hold(s.lock);
        device_seen& d = s.devices[node];
        if (!lines.empty())
            d.fault(request, told(lines));
        else
            keep(d, rc, error);
    }
    errno = error;
    return rc;
}

// Where `what` is kept when the request succeeded, else its failure.
template <typename T>
void keep_ioctl(device_seen& d, const std::string& request, int rc, int error, std::optional<T>& ok, const T& what,
                const std::string& line)
{
    // A failure leaves ok empty, so the same request is asked of the device again next time, while
    // a success is answered from ok by device_request.
    if (rc != 0) {
        d.line(request, failed_line(request, error));
        return;
    }
    d.line(request, line);
    ok = what;
}

// The request as the record knows it: the same bytes ask the same.
std::string request_key(const uscsi_cmd& c)
{
    // The CDB's bytes are followed by six 8-byte numbers, so a 6-byte CDB gives a key of 54 bytes.
    // Buffers count as null or not null, not by address: a repeat into another buffer of the same
    // length still finds its answer. The lengths must stay in the key, because uscsi copies a kept
    // answer into the new buffer without measuring it again.
    std::string k(reinterpret_cast<const char*>(c.uscsi_cdb), c.uscsi_cdblen);
    for (std::uint64_t v : {std::uint64_t(c.uscsi_cdblen), std::uint64_t(c.uscsi_buflen),
                            std::uint64_t(c.uscsi_flags & (USCSI_READ | USCSI_RQENABLE)), std::uint64_t(c.uscsi_rqlen),
                            std::uint64_t(c.uscsi_bufaddr != nullptr), std::uint64_t(c.uscsi_rqbuf != nullptr)})
        k.append(reinterpret_cast<const char*>(&v), sizeof v);
    return k;
}

// The command of a model a request is answered by, and its allocation
// length; false for a CDB too short for its operation code.
bool command_of(const uscsi_cmd& c, scsi_command& command, std::size_t& allocation)
{
    const unsigned char* cdb = c.uscsi_cdb;
    if (cdb[0] == INQUIRY) {
        // The first number is the kind of command: 0 standard inquiry, 1 vital product data page,
        // 2 log page, 3 any other operation code. The second is the page or the code, and 0 for
        // the standard inquiry.
        command = (cdb[1] & 0x01) != 0 ? scsi_command{1, cdb[2]} : scsi_command{0, 0};
        allocation = cdb[4];
        return c.uscsi_cdblen >= 6;
    }
    if (cdb[0] == LOG_SENSE) {
        // The mask drops the two page control bits, so byte 2 as 0x4D and as 0x0D both mean log
        // page 0x0D and their answers are merged as one command.
        command = {2, static_cast<unsigned char>(cdb[2] & 0x3F)};
        // The length is big-endian: bytes 0x01 and 0x00 give 256.
        allocation = std::size_t(cdb[7]) << 8 | cdb[8];
        return c.uscsi_cdblen >= 10;
    }
    command = {3, cdb[0]};
    // No length is needed here, because keep_scsi refuses a success of such a command before
    // observe would use it.
    allocation = 0;
    return true;
}

// The flag alone is not enough: without a buffer, or with one of no length, no sense can arrive,
// and this counts as not asked.
bool sense_asked(const uscsi_cmd& c)
{
    return (c.uscsi_flags & USCSI_RQENABLE) != 0 && c.uscsi_rqbuf != nullptr && c.uscsi_rqlen > 0;
}

// What the request-sense buffer got, as the image gives it: fixed-format
// data of 18 bytes cut to the buffer. False for sense data it cannot give.
bool sense_of(const uscsi_cmd& c, scsi_seen& seen)
{
    if (!sense_asked(c)) {
        seen.sense = scsi_seen::sense_state::not_asked;
        return true;
    }
    if (c.uscsi_rqresid > c.uscsi_rqlen)
        return false;
    // The residual is what was left unfilled: a 32-byte buffer with a residual of 14 got 18 bytes.
    // The check above keeps this subtraction from wrapping.
    std::size_t got = c.uscsi_rqlen - c.uscsi_rqresid;
    if (got == 0) {
        seen.sense = scsi_seen::sense_state::none;
        return true;
    }
    const unsigned char* b = c.uscsi_rqbuf;
    std::size_t n = std::min<std::size_t>(SENSE_LENGTH, c.uscsi_rqlen);
    // Builds the sense data the image would give from key, ASC and ASCQ, then compares it whole
    // with what came. Any other byte that is set, such as the valid bit in byte 0 or an
    // information field, makes the two differ and the answer is refused. With an 8-byte buffer n
    // is 8, so ASC and ASCQ stay 0 here and sense_known tells that they did not arrive.
    unsigned char want[SENSE_LENGTH] = {};
    want[0] = 0x70;
    want[2] = n > 2 ? b[2] & 0x0F : 0;
    want[7] = 10;
    want[12] = n > 12 ? b[12] : 0;
    want[13] = n > 13 ? b[13] : 0;
    if (got != n || std::memcmp(want, b, n) != 0)
        return false;
    seen.sense = scsi_seen::sense_state::some;
    seen.sense_known = n;
    seen.answer.sense = true;
    seen.answer.key = want[2];
    seen.answer.asc = want[12];
    seen.answer.ascq = want[13];
    return true;
}

// What one answer says of its command; empty with `why` set when a model
// cannot say it.
std::optional<scsi_seen> observe(const uscsi_cmd& c, int rc, int error, std::size_t allocation, std::string& why)
{
    scsi_seen seen;
    if (rc == 0) {
        // The data can be no longer than the buffer, nor than the allocation length in the CDB,
        // whichever is less.
        std::size_t limit = std::min(c.uscsi_buflen, allocation);
        if (c.uscsi_status != 0)
            why = "a status with a good result";
        else if (c.uscsi_resid > c.uscsi_buflen || c.uscsi_buflen - c.uscsi_resid > limit)
            why = "more data than its lengths allow";
        else if (sense_asked(c) && c.uscsi_rqresid != c.uscsi_rqlen)
            why = "sense data with a good result";
        if (!why.empty())
            return std::nullopt;
        std::size_t n = c.uscsi_buflen - c.uscsi_resid;
        seen.answer.kind = ScsiAnswer::Kind::data;
        if (n > 0)
            seen.answer.data.assign(c.uscsi_bufaddr, c.uscsi_bufaddr + n);
        // A transfer below the limit shows where the device's data end. With a buffer and an
        // allocation length of 255 and a residual of 159, n is 96 and exact becomes 96. With an
        // allocation length of 36 and 36 bytes received, more might have followed, so exact stays
        // empty.
        if (n < limit)
            seen.exact = n;
        return seen;
    }
    // Sense data come with a status only.
    if (c.uscsi_status != 0 && !sense_of(c, seen))
        why = "sense data the fixed form cannot say";
    else if (c.uscsi_status != 0 && (error != EIO || c.uscsi_status > 0xFF))
        why = "a status with " + error_text(error);
    if (!why.empty())
        return std::nullopt;
    if (c.uscsi_status == 0) {
        seen.answer.kind = ScsiAnswer::Kind::error;
        seen.answer.error = error;
    } else {
        seen.answer.kind = ScsiAnswer::Kind::status;
        seen.answer.status = static_cast<unsigned char>(c.uscsi_status);
    }
    return seen;
}

// Two fixed-format sense data agree where both arrived (key in byte 2,
// ASC and ASCQ in bytes 12 and 13).
bool same_sense(const scsi_seen& x, const scsi_seen& y)
{
    // A byte counts as arrived when the shorter of the two reaches past it: with 8 and 18 known
    // bytes the keys are compared, ASC and ASCQ are not.
    std::size_t known = std::min(x.sense_known, y.sense_known);
    return (known <= 2 || x.answer.key == y.answer.key) && (known <= 12 || x.answer.asc == y.answer.asc) &&
           (known <= 13 || x.answer.ascq == y.answer.ascq);
}

// Joins an answer to those of the same command before; false with `why`
// when a model cannot give both.
bool merge(scsi_seen& into, const scsi_seen& o, std::string& why)
{
    ScsiAnswer& a = into.answer;
    const ScsiAnswer& b = o.answer;
    if (a.kind != b.kind) {
        why = "answered differently at different times";
        return false;
    }
    if (a.kind == ScsiAnswer::Kind::data) {
        // Answers to different allocation lengths must be prefixes of one another. After 36 bytes
        // with no known end, an answer of 96 bytes with exact 96 joins: the first 36 bytes agree,
        // the longer data are taken and the end is set to 96. A later answer of 128 bytes is
        // refused, as it goes past that end.
        std::size_t common = std::min(a.data.size(), b.data.size());
        std::optional<std::size_t> exact = into.exact ? into.exact : o.exact;
        if (!std::equal(a.data.begin(), a.data.begin() + std::ptrdiff_t(common), b.data.begin()))
            why = "other data at different times";
        else if ((into.exact && o.exact && *into.exact != *o.exact) ||
                 (exact && std::max(a.data.size(), b.data.size()) > *exact))
            why = "a transfer fell short where another went further";
        // Returns before anything is written, so a refused answer leaves the one already held as
        // it was.
        if (!why.empty())
            return false;
        if (b.data.size() > a.data.size())
            a.data = b.data;
        into.exact = exact;
        return true;
    }
    if (a.kind == ScsiAnswer::Kind::error) {
        if (a.error != b.error)
            why = "failed differently at different times";
        return why.empty();
    }
    using sense = scsi_seen::sense_state;
    // A request that asked for no sense agrees with any sense for the same status, as it says
    // nothing about it. Sense asked for that did not arrive is a different state from sense that
    // did, and the two conflict.
    if (a.status != b.status || (into.sense != sense::not_asked && o.sense != sense::not_asked &&
                                 (into.sense != o.sense || !same_sense(into, o)))) {
        why = "ended differently at different times";
        return false;
    }
    // The sense that tells the most holds.
    if (into.sense == sense::not_asked || o.sense_known > into.sense_known)
        into = o;
    return true;
}

// An answer to an operation code the image does not name: it must be the
// check condition the image gives such a request, or ENOTTY.
void keep_other(device_seen& d, const std::string& request, const scsi_seen& seen)
{
    const ScsiAnswer& a = seen.answer;
    // Key 5 with ASC 0x20 is the illegal request, invalid operation code. All 18 bytes are set as
    // known, so how much is compared depends on what the device sent.
    scsi_seen image;
    image.sense_known = SENSE_LENGTH;
    image.answer.key = 5;
    image.answer.asc = 0x20;
    bool default_sense = seen.sense == scsi_seen::sense_state::not_asked ||
                         (seen.sense == scsi_seen::sense_state::some && same_sense(seen, image));
    // The two accepted answers set separate flags on the device, so a device that gave both at
    // different times has both set.
    if (a.kind == ScsiAnswer::Kind::error && a.error == ENOTTY)
        d.other_enotty = true;
    else if (a.kind == ScsiAnswer::Kind::status && a.status == 0x02 && default_sense)
        d.other_default = true;
    else
        d.fault(request, "an operation code the image answers only with a check condition");
}

// Gives "inquiry", "vpd 80", "log 0d" or "operation 1a". The first number indexes the names, so it
// must stay within the 0 to 3 that command_of gives out.
std::string command_text(const scsi_command& c)
{
    static const char* const names[] = {"inquiry", "vpd", "log", "operation"};
    if (c.first == 0)
        return names[0];
    char page[8];
    std::snprintf(page, sizeof page, " %02x", c.second);
    return names[c.first] + std::string(page);
}

// Turns one finished request into what the model says of its command, or into a fault when a model
// cannot say it. The caller holds the lock, and key was made from the request before it was sent.
void keep_scsi(device_seen& d, const uscsi_cmd& c, int rc, int error, const std::string& key)
{
    scsi_command command;
    std::size_t allocation = 0;
    if (!command_of(c, command, allocation)) {
        d.fault("scsi " + command_text(command), "a CDB too short for its operation code");
        return;
    }
    std::string request = "scsi " + command_text(command);
    std::string why;
    if (command.first == 3 && rc == 0) {
        d.fault(request, "an operation code the image answers only with a check condition");
        return;
    }
    auto seen = observe(c, rc, error, allocation, why);
    if (!seen) {
        d.fault(request, why);
        return;
    }
    bool enotty = seen->answer.kind == ScsiAnswer::Kind::error && seen->answer.error == ENOTTY;
    // ENOTTY does not count as an answer to SCSI requests: it says the node does not take them.
    // This is set before the branch below, so that other operation codes count too.
    d.any_scsi = d.any_scsi || !enotty;
    if (command.first == 3) {
        keep_other(d, request, *seen);
        return;
    }
    // The first answer is stored as it came; a later one is merged into it, and one that
    // contradicts it becomes a fault and is not kept for replay.
    auto [it, added] = d.scsi.emplace(command, *seen);
    if (!added && !merge(it->second, *seen, why)) {
        d.fault(request, why);
        return;
    }
    // Keeps this request's own data and residuals, not the merged ones, so a repeat gets what it
    // got before even when a longer answer is known. Failures are not kept here and go to the
    // device again.
    if (rc == 0)
        d.replies[key] = {seen->answer.data, c.uscsi_resid, c.uscsi_rqresid, c.uscsi_rqstatus};
}

}  // namespace

// A node whose model the inner host told it could not read (a host image's
// own fault): the file as it is, when the inner host lets it be read. Under
// the lock.
bool RecordingHost::keep_verbatim(const std::string& node)
{
    auto in = inner_->open_input(node);
    if (!in)
        return false;
    // As much as a model may hold.
    constexpr std::size_t most = std::size_t(64) << 20;
    // The last read of a file fails but still delivers bytes, so gcount decides whether to go on.
    // A file of 5000 bytes comes as 4096, then 904 from a failed read, then 0, which ends the
    // loop. A file of exactly 64 MiB is accepted; one byte more returns false, with nothing
    // stored.
    std::string text;
    char buffer[4096];
    while (in->read(buffer, sizeof buffer) || in->gcount() > 0) {
        text.append(buffer, std::size_t(in->gcount()));
        if (text.size() > most)
            return false;
    }
    state_->verbatim[node] = std::move(text);
    return true;
}

// Opens through the inner host, then walks the same path through the record to learn which node it
// leads to, and compares the two outcomes. A successful open enters the descriptor in fds, which
// the later requests on it need in order to be recorded.
int RecordingHost::open_node(const std::string& path)
{
    held_lines held;
    int fd = inner_->open_node(path);
    int error = errno;
    const auto& lines = held.tell();
    lock_hold hold(state_->lock);
    int walked = 0;
    auto mine = state_->walk(*inner_, path, true, walked);
    if (!lines.empty()) {
        // The file is kept verbatim only when the open failed and the path leads to a node;
        // otherwise the lines told become a fault.
        if (!(fd < 0 && mine && keep_verbatim(*mine)))
            state_->fault(mine.value_or(path), "open", told(lines));
    } else if (fd >= 0) {
        if (!mine)
            mine = state_->resolved(*inner_, path, true, kind::file);
        if (mine) {
            device_seen& d = state_->devices[*mine];
            d.opened = true;
            d.line("open", "");
            // The offset starts at 0 and is carried on by lseek and read, since a read request
            // does not say where it reads.
            state_->fds[fd] = {*mine, 0};
        } else {
            state_->fault(path, "open", "opens, but its names do not lead to a node");
        }
    } else if (mine && state_->kind_of(*mine) == kind::directory) {
        state_->fault(*mine, "open", "fails on a directory, which the image opens");
    } else if (mine) {
        // The walk found a node, so the failure belongs to that node and is recorded as its answer
        // to an open.
        state_->devices[*mine].line("open", open_error_line(error));
    } else if (error != walked) {
        state_->fault(path, "open", "fails with " + error_text(error) + "; in the image with " + error_text(walked));
    }
    errno = error;
    return fd;
}

int RecordingHost::close_node(int fd)
{
    int rc = inner_->close_node(fd);
    int error = errno;
    lock_hold hold(state_->lock);
    // The entry goes whatever the result was. Erasing a descriptor that was not recorded does
    // nothing.
    state_->fds.erase(fd);
    errno = error;
    return rc;
}

off_t RecordingHost::lseek(int fd, off_t offset, int whence)
{
    off_t at = inner_->lseek(fd, offset, whence);
    int error = errno;
    lock_hold hold(state_->lock);
    auto it = state_->fds.find(fd);
    if (at >= 0 && it != state_->fds.end()) {
        it->second.offset = std::uint64_t(at);
        device_seen& d = state_->devices[it->second.node];
        if (whence == SEEK_END) {
            // A seek from the end reveals the size: offset -512 arriving at 1048064 means 1048576
            // bytes. A size that differs from the one known is a fault, and the new one is then
            // held.
            auto size = std::uint64_t(at - offset);
            if (d.size && *d.size != size)
                d.fault("seek", "the size changed");
            d.size = size;
        }
    }
    errno = error;
    return at;
}

ssize_t RecordingHost::read(int fd, void* buf, std::size_t count)
{
    held_lines held;
    ssize_t n = inner_->read(fd, buf, count);
    int error = errno;
    const auto& lines = held.tell();
    lock_hold hold(state_->lock);
    auto it = state_->fds.find(fd);
    if (it != state_->fds.end()) {
        auto& at = it->second.offset;
        device_seen& d = state_->devices[it->second.node];
        // The fault is named by the offset before the read, so the text must be made before the
        // offset moves on.
        std::string request = "read " + std::to_string(at);
        if (!lines.empty()) {
            d.fault(request, told(lines));
        } else if (n > 0) {
            d.contents(at, static_cast<const unsigned char*>(buf), std::size_t(n));
            at += std::uint64_t(n);
            // A read that got less than it asked for marks the end: 200 of 512 bytes at offset
            // 1024 give a size of 1224.
            if (std::size_t(n) < count) {
                if (d.size && *d.size != at)
                    d.fault(request, "the size changed");
                d.size = at;
            }
        } else if (n == 0 && count > 0) {
            // Nothing read means the end is at or before this offset, which may lie beyond it.
            // That is an upper bound and not a size, so the lowest such offset is held. A read of
            // 0 bytes tells nothing.
            d.most = std::min(d.most.value_or(at), at);
        } else if (n < 0) {
            d.fault(request, "failed with " + error_text(error));
        }
    }
    errno = error;
    return n;
}

int RecordingHost::uscsi(int fd, uscsi_cmd& cmd)
{
    std::string node;
    bool recorded = node_of(fd, node);
    // Without a CDB there is nothing to build a key or a command from, so the fault is noted and
    // the request passes through unrecorded.
    if (recorded && (cmd.uscsi_cdb == nullptr || cmd.uscsi_cdblen == 0)) {
        lock_hold hold(state_->lock);
        state_->devices[node].fault("scsi", "a request without a CDB");
        recorded = false;
    }
    std::string key = recorded ? request_key(cmd) : std::string();
    if (recorded) {
        lock_hold hold(state_->lock);
        const device_seen& d = state_->devices[node];
        if (auto it = d.replies.find(key); it != d.replies.end()) {
            const scsi_reply& r = it->second;
            cmd.uscsi_status = 0;
            // The data fit, because the key holds the buffer length and observe refused any answer
            // longer than it. The sense buffer is left alone: an answer is kept only when no sense
            // that was asked for arrived.
            if (!r.data.empty())
                std::memcpy(cmd.uscsi_bufaddr, r.data.data(), r.data.size());
            cmd.uscsi_resid = r.resid;
            cmd.uscsi_rqresid = r.rqresid;
            cmd.uscsi_rqstatus = r.rqstatus;
            return 0;
        }
    }
    held_lines held;
    int rc = inner_->uscsi(fd, cmd);
    int error = errno;
    const auto& lines = held.tell();
    if (recorded) {
        lock_hold hold(state_->lock);
        device_seen& d = state_->devices[node];
        if (!lines.empty())
            d.fault("scsi", told(lines));
        else
            keep_scsi(d, cmd, rc, error, key);
    }
    errno = error;
    return rc;
}

int RecordingHost::dkio_phygeom(int fd, dk_geom& geom)
{
    return device_request(
        *state_, fd, "dkio phygeom", [](device_seen& d) -> auto& { return d.phygeom_ok; },
        [&] { return inner_->dkio_phygeom(fd, geom); },
        [&](const dk_geom& g) {
            geom = g;
            return 0;
        },
        [&](device_seen& d, int rc, int error) {
            // The model line carries the geometry itself, while that of dkio_geom below says no
            // more than that the request succeeded.
            keep_ioctl(d, "dkio phygeom", rc, error, d.phygeom_ok, geom, geometry_line("dkio phygeom", geom));
        });
}

int RecordingHost::dkio_geom(int fd, dk_geom& geom)
{
    return device_request(
        *state_, fd, "dkio geom", [](device_seen& d) -> auto& { return d.geom_ok; },
        [&] { return inner_->dkio_geom(fd, geom); },
        [&](const dk_geom& g) {
            geom = g;
            return 0;
        },
        [&](device_seen& d, int rc, int error) {
            keep_ioctl(d, "dkio geom", rc, error, d.geom_ok, geom, ok_line("dkio geom"));
        });
}

int RecordingHost::dkio_partinfo(int fd, part_info& info)
{
    return device_request(
        *state_, fd, "dkio partinfo", [](device_seen& d) -> auto& { return d.partinfo_ok; },
        [&] { return inner_->dkio_partinfo(fd, info); },
        [&](const part_info& p) {
            info = p;
            return 0;
        },
        [&](device_seen& d, int rc, int error) {
            // Checked before keep_ioctl, so such an answer is neither written as a line nor
            // replayed. The caller still gets it as the device gave it.
            if (rc == 0 && (info.p_start < 0 || info.p_length < 0)) {
                d.fault("dkio partinfo", "a negative start or length");
                return;
            }
            keep_ioctl(d, "dkio partinfo", rc, error, d.partinfo_ok, info,
                       partinfo_line(info));
        });
}

int RecordingHost::dkio_mboot(int fd, std::array<unsigned char, 512>& sector)
{
    return device_request(
        *state_, fd, "dkio mboot", [](device_seen& d) -> auto& { return d.mboot_ok; },
        [&] { return inner_->dkio_mboot(fd, sector); },
        [&](const std::array<unsigned char, 512>& s) {
            sector = s;
            return 0;
        },
        [&](device_seen& d, int rc, int error) {
            keep_ioctl(d, "dkio mboot", rc, error, d.mboot_ok, sector, ok_line("dkio mboot"));
            // The line says only that the request succeeded; the sector's bytes are recorded as
            // the device's contents from offset 0, just as if they had been read.
            if (rc == 0)
                d.contents(0, sector.data(), sector.size());
        });
}

int RecordingHost::read_vtoc(int fd, vtoc& label)
{
    return device_request(
        *state_, fd, "vtoc", [](device_seen& d) -> auto& { return d.vtoc_ok; },
        [&] { return inner_->read_vtoc(fd, label); },
        [&](const vtoc& v) {
            label = v;
            return 0;
        },
        [&](device_seen& d, int rc, int) {
            // The error is in the result here and not in errno, so rc is what a failure line is
            // made from. A positive result is a fault because the image, like the replay above,
            // can give only 0.
            if (rc > 0) {
                d.fault("vtoc", "read with result " + std::to_string(rc) + "; the image gives 0");
            } else if (rc < 0) {
                d.line("vtoc", label_error_line("vtoc", rc));
            } else {
                d.line("vtoc", vtoc_line(label));
                d.vtoc_ok = label;
            }
        });
}

int RecordingHost::efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label)
{
    return device_request(
        *state_, fd, "efi", [](device_seen& d) -> auto& { return d.efi_ok; },
        [&] { return inner_->efi_alloc_and_read(fd, label); },
        [&](const dk_gpt& g) {
            // Each replay hands the caller a new copy to own, so changes to it do not reach the
            // record.
            label = std::make_unique<dk_gpt>(g);
            return 0;
        },
        [&](device_seen& d, int rc, int) {
            // The label is checked before the branches below use it: a result of 0 without one is
            // a fault. A label of exactly 1024 partitions is still accepted.
            if (rc > 0 || (rc == 0 && !label)) {
                d.fault("efi", "read with result " + std::to_string(rc) + (label ? "" : " and no label"));
            } else if (rc < 0) {
                d.line("efi", label_error_line("efi", rc));
            } else if (label->efi_nparts > 1024) {
                d.fault("efi", "more partitions than a model holds");
            } else {
                d.line("efi", efi_line(*label));
                d.efi_ok = *label;
            }
        });
}

int RecordingHost::devid_get(int fd, std::optional<std::string>& encoded)
{
    return device_request(
        *state_, fd, "devid", [](device_seen& d) -> auto& { return d.devid_ok; },
        [&] { return inner_->devid_get(fd, encoded); },
        [&](const std::optional<std::string>& id) {
            encoded = id;
            return 0;
        },
        [&](device_seen& d, int rc, int) {
            if (rc != 0) {
                d.line("devid", "");
            } else if (encoded && !holds_text(*encoded, false)) {
                d.fault("devid", "an ID a model line cannot hold");
            } else {
                d.line("devid", devid_line(encoded));
                d.devid_ok = encoded;
            }
        });
}

int RecordingHost::nvme_log(int fd, unsigned char id, std::span<unsigned char> page)
{
    // Held in a variable because device_request takes a plain pointer, which must stay valid until
    // the call ends.
    const std::string request = nvme_log_request(id);
    return device_request(
        *state_, fd, request.c_str(), [id](device_seen& d) -> auto& { return d.nvme_ok[id]; },
        [&] { return inner_->nvme_log(fd, id, page); },
        [&](const std::vector<unsigned char>& kept) {
            // The caller's page may differ in size from the one first recorded: 512 kept bytes
            // asked for as 4096 give those 512 and then 3584 zeros, and a smaller page gets the
            // beginning.
            std::size_t n = std::min(kept.size(), page.size());
            std::copy_n(kept.begin(), n, page.begin());
            std::fill(page.begin() + std::ptrdiff_t(n), page.end(), 0);
            return 0;
        },
        [&](device_seen& d, int rc, int error) {
            if (rc != 0) {
                d.line(request, failed_line(request, error));
                return;
            }
            d.line(request, nvme_log_line(id, page));
            d.nvme_ok[id] = std::vector<unsigned char>(page.begin(), page.end());
        });
}

std::string RecordingHost::os_device_name(const std::string& path)
{
    std::string name = inner_->os_device_name(path);
    lock_hold hold(state_->lock);
    int walked = 0;
    auto mine = name.empty() ? state_->walk(*inner_, path, true, walked)
                             : state_->resolved(*inner_, path, true, kind::file);
    if (!mine) {
        if (!name.empty())
            state_->fault(path, "osname", "named, but its names do not lead to a node");
    } else if (!name.empty() && !holds_text(name, true)) {
        state_->fault(*mine, "osname", "a name a model line cannot hold");
    } else if (!name.empty() || state_->devices.count(*mine) != 0) {
        state_->devices[*mine].line("osname", name.empty() ? "" : named_line("osname", name));
    }
    return name;
}

std::string RecordingHost::disk_wwn(const std::string& path)
{
    std::string name = inner_->disk_wwn(path);
    if (name.empty())
        return name;
    lock_hold hold(state_->lock);
    auto mine = state_->resolved(*inner_, path, true, kind::file);
    if (!mine)
        state_->fault(path, "wwn", "named, but its names do not lead to a node");
    else if (!holds_text(name, true))
        state_->fault(*mine, "wwn", "a name a model line cannot hold");
    else
        state_->devices[*mine].line("wwn", named_line("wwn", name));
    return name;
}

// A name the kernel gives a disk goes into the disk's model, so that the
// image names the same disk by it.
std::optional<std::string> RecordingHost::kernel_disk(const std::string& name)
{
    auto path = inner_->kernel_disk(name);
    if (!path)
        return path;
    // A kernel path such as "/pci@0,0/disk@0,0" becomes "/devices/pci@0,0/disk@0,0:q,raw", and the
    // name is kept with the node this leads to.
    std::string node = "/devices" + *path + ":q,raw";
    lock_hold hold(state_->lock);
    auto mine = state_->resolved(*inner_, node, true, kind::file);
    if (!mine)
        state_->fault(node, "kernel", "named, but its names do not lead to a node");
    else if (!holds_text(name, true))
        state_->fault(*mine, "kernel", "a name a model line cannot hold");
    else
        state_->devices[*mine].kernel_names.insert(name);
    return path;
}

std::vector<Host::unshown_device> RecordingHost::devices_not_shown()
{
    auto devices = inner_->devices_not_shown();
    lock_hold hold(state_->lock);
    // Each call replaces the whole list, so the record holds the latest answer.
    state_->not_shown = devices;
    return devices;
}

std::unique_ptr<AdapterPort> RecordingHost::open_adapter(const std::string& path)
{
    if (adapters_through_)
        return inner_->open_adapter(path);
    held_lines held;
    auto port = inner_->open_adapter(path);
    int error = errno;
    const auto& lines = held.tell();
    std::shared_ptr<adapter_answers> answers;
    {
        lock_hold hold(state_->lock);
        int walked = 0;
        auto mine = port ? state_->resolved(*inner_, path, true, kind::file) : state_->walk(*inner_, path, true, walked);
        if (!lines.empty() && !(!port && mine && keep_verbatim(*mine)))
            state_->fault(mine.value_or(path), "open", told(lines));
        if (port && mine) {
            // The answers belong to the node and are shared: opening the same adapter again adds
            // to the same record, and a port keeps its share through its own pointer.
            auto& kept = state_->adapters[*mine];
            if (!kept)
                kept = std::make_shared<adapter_answers>();
            answers = kept;
        } else if (port) {
            state_->fault(path, "open", "opens, but its names do not lead to a node");
        } else if (mine && lines.empty() && state_->kind_of(*mine) == kind::file) {
            state_->adapter_open_errors[*mine] = error;
        }
    }
    if (!port) {
        errno = error;
        return nullptr;
    }
    // A port whose node was not found is still handed out, but unrecorded; the fault above stands
    // in the record for it.
    if (!answers)
        return port;
    return record_adapter(std::move(port), std::move(answers));
}

}  // namespace host
