// The recorder of adapter ports on a port whose answers are fuzzed, and the
// model it writes of them: the model always reads back as a model.
//
// The input is a run of steps, each an operation byte and its parameters;
// the port's answers come from the same bytes as they are asked: for each
// pass-through a byte (a multiple of 8 fails the request), then the bytes of
// the reply and of the data that arrive; for a register a byte and the
// value; for a property a byte, the property's length and the bytes of the
// value. Operations: IOC Facts, Port Facts, a configuration page, INQUIRY,
// SATA SMART READ DATA, a property, a register, a new run with the node
// opened again, and a raw message.
#include <cstring>

#include "fuzz_common.h"
#include "host/image/adapter_model.h"
#include "capture/adapter_recording.h"
#include "lsi.h"
#include "lsi/discovery.h"

using namespace mpt;

namespace {

// A port that answers from the fuzzed bytes.
struct FuzzedPort : host::AdapterPort {
    explicit FuzzedPort(fuzz_input& i) : in(i) {}
    static void fill(std::uint64_t address, std::size_t size, const std::vector<unsigned char>& bytes)
    {
        if (address != 0 && size > 0 && !bytes.empty())
            std::memcpy(mpi::pointer_from<unsigned char>(address), bytes.data(), std::min(size, bytes.size()));
    }
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override
    {
        auto r = mpi::decode<mpi::SYM_PASS_THRU>(record);
        if (in.byte() % 8 == 0)
            return errno = EIO, -1;
        fill(r.PtrReply, r.ReplySize, in.chunk(256));
        if (r.DataDirection == mpi::SYM_DATA_IN || r.DataDirection == mpi::SYM_DATA_BOTH)
            fill(r.PtrData, r.DataSize, in.chunk(1024));
        return 0;
    }
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override
    {
        if (in.byte() % 8 == 0)
            return errno = EINVAL, -1;
        auto r = mpi::decode<mpi::SYM_REG_ACCESS>(record);
        r.RegData = in.u32();
        record = mpi::encode(r);
        return 0;
    }
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override
    {
        if (in.byte() % 8 == 0)
            return errno = ENOENT, -1;
        auto r = mpi::decode<mpi::SYM_GET_PROPERTY>(record);
        r.PropertyLen = in.u16();
        fill(r.PtrBuffer, r.BufferLen, in.chunk(64));
        record = mpi::encode(r);
        return 0;
    }
    fuzz_input& in;
};

void sata_smart(MPT_PORT& port, int target)
{
    SataPassthroughRequest_t req;
    req.TargetID = u8(target);
    req.Function = MPI_FUNCTION_SATA_PASSTHROUGH;
    req.PassthroughFlags = 0x0011;
    req.DataLength = 512;
    req.CommandFIS = {0x27, 0x80, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
    auto bytes = mpi::encode(req);
    mpi::frame<SataPassthroughReply_t> rep{};
    std::array<unsigned char, 512> page{};
    std::string told;
    doMptCommandCheck(port, bytes.data(), int(SataPassthroughRequest_t::sent), rep.data(), int(rep.size()),
                      page.data(), 512, nullptr, 0, 10, told);
}

void raw_message(MPT_PORT& port, fuzz_input& in)
{
    std::vector<unsigned char> message = in.chunk(64);
    message.resize(std::max<std::size_t>(4, message.size() / 4 * 4));
    std::vector<unsigned char> reply(in.byte()), data(in.byte());
    doMptCommand(port, message.data(), int(message.size()), reply.data(), int(reply.size()), data.data(),
                 int(data.size()), nullptr, 0, 10);
}

void step(MPT_PORT& port, fuzz_input& in, const std::shared_ptr<host::adapter_answers>& answers)
{
    switch (in.byte() % 9) {
    case 0: {
        IOCFactsReply_t f;
        getIocFacts(port, f);
        break;
    }
    case 1: {
        PortFactsReply_t f;
        getPortFacts(port, f);
        break;
    }
    case 2: {
        int type = in.byte() % 0x20, number = in.byte() % 4;
        u32 address = in.u32() & 0x1000000F;
        int action = int(in.byte() % 3) - 1;
        std::vector<unsigned char> page(in.byte() % 64);
        getConfigPageAction(port, action == 0 ? 6 : action, type, number, address, page.data(), int(page.size()));
        break;
    }
    case 3: {
        int bus = in.byte() % 2, target = in.byte() % 8, lun = in.byte() % 4;
        unsigned char inq[255] = {};
        doInquiry(port, bus, target, lun, inq, 1 + in.byte() % 64);
        break;
    }
    case 4: sata_smart(port, in.byte() % 8); break;
    case 5: {
        std::string name = in.text(24);
        std::vector<unsigned char> value(in.byte() % 32);
        getProperty(port, name, value.data(), int(value.size()));
        break;
    }
    case 6: {
        u32 value = 0;
        doReadRegister(port, in.byte() & 0xFC, &value);
        break;
    }
    case 7:
        answers->begin_pass();
        port.fileHandle = host::record_adapter(std::make_unique<FuzzedPort>(in), answers);
        break;
    default: raw_message(port, in); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quiet_stdout();
    begin_run();
    fuzz_input in(data, size);
    auto answers = std::make_shared<host::adapter_answers>();
    MPT_PORT port;
    port.fileHandle = host::record_adapter(std::make_unique<FuzzedPort>(in), answers);
    as_run([&] {
        for (int steps = 0; !in.empty() && steps < 200; ++steps)
            step(port, in, answers);
    });
    std::vector<std::string> unsaid;
    std::string text = answers->model_text("/devices/x:devctl", unsaid);
    host::ModelFault fault;
    require(host::parse_adapter_model(text, fault).has_value());
    for (const auto& line : unsaid)
        require(line.rfind("/devices/x:devctl: ", 0) == 0);
    std::vector<std::string> again;
    require(answers->model_text("/devices/x:devctl", again) == text && again == unsaid);
    begin_run();
    return 0;
}
