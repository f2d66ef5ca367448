// Models of adapter port control nodes in a host image, and the adapter
// that answers the driver's requests from one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/model_text.h"

namespace host {

using Bytes = std::vector<unsigned char>;

// A configuration page: its type (extended types by their number), number
// and page address.
using PageKey = std::tuple<unsigned, unsigned, std::uint32_t>;

// `config TYPE NUMBER ADDRESS iocstatus STATUS [action A]`; `line` orders
// the lines, the later holding.
struct PageStatus {
    int action = -1;  // -1: every action
    std::uint16_t status = 0;
    int line = 0;
};

// How SCSI IO requests to one device end (`target ... iocstatus ...`).
struct TargetStatus {
    std::uint16_t iocstatus = 0;
    unsigned char scsi = 0;
    bool sense = false;
    unsigned char key = 0, asc = 0, ascq = 0, code = 0x70;
    std::uint32_t transfer = 0;
    std::optional<unsigned> count;  // only the first `count` requests
};

struct AdapterModel {
    std::map<std::uint32_t, std::uint32_t> registers;
    std::optional<Bytes> iocfacts, portfacts;
    std::map<PageKey, Bytes> pages;
    std::map<PageKey, std::vector<PageStatus>> page_status;
    std::map<PageKey, Bytes> headers, read_headers;
    std::map<std::string, Bytes> properties;
    using Device = std::tuple<unsigned, unsigned, unsigned>;  // bus, target, LUN
    std::map<Device, Bytes> inquiry;
    std::map<Device, TargetStatus> target_status;
    std::map<std::pair<unsigned, unsigned>, Bytes> sata_smart;
    std::map<std::pair<unsigned, unsigned>, std::uint16_t> sata_status;
    std::set<unsigned> fail;
    std::map<std::pair<std::string, std::string>, std::string> clients;  // multipath
};

// Parses the model of a control node (the same line rules as device models).
std::optional<AdapterModel> parse_adapter_model(std::string_view text, ModelFault& fault);

// The adapter of one open control node; it counts the requests that
// `count` limits.
class EmulatedAdapter : public AdapterPort, public MultipathNode {
public:
    explicit EmulatedAdapter(AdapterModel model) : m_(std::move(model)) {}
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override;
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override;
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override;
    int client_path(const std::string& phci, const std::string& addr, std::string& client) override;

private:
    struct Exchange;
    int facts(const Exchange& x, const std::optional<Bytes>& frame);
    int config(const Exchange& x);
    int scsi_io(const Exchange& x);
    int sata(const Exchange& x);

    AdapterModel m_;
    std::map<AdapterModel::Device, unsigned> answered_;  // requests that `count` ended
};

}  // namespace host
