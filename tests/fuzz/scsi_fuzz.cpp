// The probe of one disk on fuzzed SCSI answers: INQUIRY, the unit serial
// number and other VPD pages, the log pages of the temperature and SMART.
#include <cstring>
#include <map>

#include "fuzz_common.h"
#include "uscsi_generic.h"
#include "vesk.h"

namespace {

// How the disk answers one command.
struct answer {
    std::uint8_t mode = 0;  // 0 data, 1 request error, 2 CHECK CONDITION, 3 short residue lie
    std::vector<unsigned char> data;
};

// Commands by operation code, EVPD bit and page.
using key = std::uint32_t;
key key_of(unsigned char op, unsigned char evpd, unsigned char page) { return key(op) << 16 | key(evpd) << 8 | page; }

int respond(const std::map<key, answer>& answers, host::uscsi_cmd& c)
{
    if (c.uscsi_cdb == nullptr || c.uscsi_cdblen < 6)
        return FakeHost::fail(EINVAL);
    const unsigned char* cdb = c.uscsi_cdb;
    bool log = cdb[0] == 0x4d;
    auto it = answers.find(key_of(cdb[0], log ? 0 : cdb[1] & 1, log ? cdb[2] & 0x3f : cdb[2]));
    c.uscsi_status = 0;
    c.uscsi_resid = c.uscsi_buflen;
    if (it == answers.end() || it->second.mode == 2) {
        c.uscsi_status = 2;
        if (c.uscsi_rqbuf != nullptr && c.uscsi_rqlen > 0) {
            std::size_t n = std::min<std::size_t>(c.uscsi_rqlen, it == answers.end() ? 0 : it->second.data.size());
            if (n > 0)
                std::memcpy(c.uscsi_rqbuf, it->second.data.data(), n);
            c.uscsi_rqresid = static_cast<unsigned char>(c.uscsi_rqlen - n);
        }
        return FakeHost::fail(EIO);
    }
    if (it->second.mode == 1)
        return FakeHost::fail(EIO);
    std::size_t n = std::min(c.uscsi_buflen, it->second.data.size());
    if (n > 0)
        std::memcpy(c.uscsi_bufaddr, it->second.data.data(), n);
    c.uscsi_resid = it->second.mode == 3 ? 0 : c.uscsi_buflen - n;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    fuzz_input in(data, size);
    reset_run_state();
    std::uint8_t flags = in.byte();
    verbose = flags & 1;
    std::map<key, answer> answers;
    const key keys[] = {key_of(0x12, 0, 0),    key_of(0x12, 1, 0x00), key_of(0x12, 1, 0x80),
                        key_of(0x12, 1, 0x83), key_of(0x4d, 0, 0x00), key_of(0x4d, 0, 0x0d),
                        key_of(0x4d, 0, 0x2f), key_of(0x4d, 0, 0x30)};
    for (key k : keys) {
        answer a;
        a.mode = in.byte() % 5;
        if (a.mode == 4)
            continue;  // not named: CHECK CONDITION
        a.data = in.chunk(1024);
        answers[k] = std::move(a);
    }
    std::string devid = in.text(512);
    h.on_uscsi = [&](int, host::uscsi_cmd& c) { return respond(answers, c); };
    h.on_devid = [&](int, std::optional<std::string>& id) {
        if (flags & 2)
            return -1;
        id = devid;
        return 0;
    };
    h.disk = in.rest();
    h.pos = 0;
    const char* device = flags & 4 ? "/dev/dsk/c0d0p0" : "/dev/rdsk/c0t0d0p0";
    as_run([&] { scsi_inquiry(3, uscsi_data{}, device); });
    as_run([&] {
        std::uint8_t temp = 0;
        vesk_temperature(3, temp, device);
    });
    h.on_uscsi = nullptr;
    h.on_devid = nullptr;
    reset_run_state();
    return 0;
}
