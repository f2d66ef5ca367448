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

// The answers of each command, one per call; the last one repeats.
struct answers_t {
    std::map<key, std::vector<answer>> by_key;
    std::map<key, std::size_t> calls;

    const answer* next(key k)
    {
        auto it = by_key.find(k);
        if (it == by_key.end())
            return nullptr;
        std::size_t n = calls[k]++;
        return &it->second[std::min(n, it->second.size() - 1)];
    }
};

int respond(answers_t& answers, host::uscsi_cmd& c)
{
    if (c.uscsi_cdb == nullptr || c.uscsi_cdblen < 6)
        return FakeHost::fail(EINVAL);
    const unsigned char* cdb = c.uscsi_cdb;
    bool log = cdb[0] == 0x4d;
    const answer* a = answers.next(key_of(cdb[0], log ? 0 : cdb[1] & 1, log ? cdb[2] & 0x3f : cdb[2]));
    c.uscsi_status = 0;
    c.uscsi_resid = c.uscsi_buflen;
    if (a == nullptr || a->mode == 2) {
        c.uscsi_status = 2;
        if (c.uscsi_rqbuf != nullptr && c.uscsi_rqlen > 0) {
            std::size_t n = std::min<std::size_t>(c.uscsi_rqlen, a == nullptr ? 0 : a->data.size());
            if (n > 0)
                std::memcpy(c.uscsi_rqbuf, a->data.data(), n);
            c.uscsi_rqresid = static_cast<unsigned char>(c.uscsi_rqlen - n);
        }
        return FakeHost::fail(EIO);
    }
    if (a->mode == 1)
        return FakeHost::fail(EIO);
    std::size_t n = std::min(c.uscsi_buflen, a->data.size());
    if (n > 0)
        std::memcpy(c.uscsi_bufaddr, a->data.data(), n);
    c.uscsi_resid = a->mode == 3 ? 0 : c.uscsi_buflen - n;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    FakeHost& h = fuzz_host();
    fuzz_input in(data, size);
    begin_run();
    std::uint8_t flags = in.byte();
    verbose = flags & 1;
    answers_t answers;
    const key keys[] = {key_of(0x12, 0, 0),    key_of(0x12, 1, 0x00), key_of(0x12, 1, 0x80),
                        key_of(0x12, 1, 0x83), key_of(0x4d, 0, 0x00), key_of(0x4d, 0, 0x0d),
                        key_of(0x4d, 0, 0x2f), key_of(0x4d, 0, 0x30)};
    for (key k : keys) {
        std::uint8_t how = in.byte();
        if (how % 5 == 4)
            continue;  // not named: CHECK CONDITION
        // Bit 7: a second, different answer for the calls after the first.
        for (int i = 0; i < (how & 0x80 ? 2 : 1); ++i) {
            answer a;
            a.mode = std::uint8_t((i == 0 ? how : in.byte()) % 4);
            a.data = in.chunk(1024);
            answers.by_key[k].push_back(std::move(a));
        }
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
    return 0;
}
