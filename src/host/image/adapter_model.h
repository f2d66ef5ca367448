// Models of adapter port control nodes in a host image, and the adapter
// that answers the driver's requests from one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/image/model_text.h"

namespace host {

using Bytes = std::vector<unsigned char>;

// A configuration page: its type (extended types by their number), number
// and page address.
using PageKey = std::tuple<unsigned, unsigned, std::uint32_t>;

// Bytes kept in the pool of a model.
struct Pooled {
    std::uint32_t offset = 0, size = 0;
};

// `config TYPE NUMBER ADDRESS iocstatus STATUS [action A]`; `line` orders
// the lines, the later holding.
struct PageStatus {
    std::uint16_t status = 0;
    int line = 0;
};

// How SCSI IO requests to one device end (`target ... iocstatus ...`), in
// 16 bytes, for a model may name millions of devices.
struct TargetStatus {
    std::uint16_t iocstatus = 0;
    unsigned char scsi = 0;
    bool sense : 1 = false;
    bool counted : 1 = false;  // only the first `count` requests
    unsigned char key = 0, asc = 0, ascq = 0, code = 0x70;
    std::uint32_t transfer = 0;
    std::uint32_t count = 0;
};
static_assert(sizeof(TargetStatus) == 16);

// Values by key, added in line order and then settled: sorted by key, the
// last line of each key holding. The rows are flat, for a model may have
// millions of lines; `less` orders the keys (and may look into the pool).
template <class Key, class Value>
class LineTable {
public:
    void add(const Key& key, const Value& value) { rows_.push_back({key, std::uint32_t(rows_.size()), value}); }
    template <class Less = std::less<>>
    void settle(Less less = {})
    {
        // Sorted in place, the latest line first among equal keys.
        std::sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
            return less(a.key, b.key) || (!less(b.key, a.key) && a.line > b.line);
        });
        auto last = std::unique(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) {
            return !less(a.key, b.key) && !less(b.key, a.key);
        });
        rows_.erase(last, rows_.end());
        rows_.shrink_to_fit();
    }
    // The value of `key` (of any type `less` compares with Key); null when none.
    template <class Find, class Less = std::less<>>
    const Value* find(const Find& key, Less less = {}) const
    {
        auto it = std::lower_bound(rows_.begin(), rows_.end(), key,
                                   [&](const Row& r, const Find& k) { return less(r.key, k); });
        return it != rows_.end() && !less(key, it->key) ? &it->value : nullptr;
    }

private:
    struct Row {
        Key key;
        std::uint32_t line;  // the order of the lines, kept while they are settled
        Value value;
    };
    // In blocks, so that growing never copies (nor holds) the rows twice.
    std::deque<Row> rows_;
};

// What a control node's model says, in compact tables over one pool of
// bytes (answers, property names, multipath names).
struct AdapterModel {
    // Devices as bus << 16 | target << 8 | LUN; SATA devices as bus << 8 | target.
    using Device = std::uint32_t;
    static Device device(unsigned bus, unsigned target, unsigned lun) { return bus << 16 | target << 8 | lun; }
    static std::uint16_t sata_device(unsigned bus, unsigned target) { return std::uint16_t(bus << 8 | target); }

    std::vector<unsigned char> pool;
    LineTable<std::uint32_t, std::uint32_t> registers;
    std::optional<Bytes> iocfacts, portfacts;
    LineTable<PageKey, Pooled> pages, headers, read_headers;
    LineTable<std::pair<PageKey, int>, PageStatus> page_status;  // by page and action (-1: every action)
    LineTable<Pooled, Pooled> properties;                         // by name
    LineTable<Device, Pooled> inquiry;
    LineTable<Device, TargetStatus> target_status;
    LineTable<std::uint16_t, Pooled> sata_smart;
    LineTable<std::uint16_t, std::uint16_t> sata_status;
    std::set<unsigned> fail;
    std::optional<int> open_error;  // the control node does not open
    LineTable<std::pair<Pooled, Pooled>, Pooled> clients;  // multipath: client path by controller and address

    Pooled put(std::span<const unsigned char> bytes);
    Pooled put(std::string_view text);
    std::span<const unsigned char> bytes(Pooled p) const { return {pool.data() + p.offset, p.size}; }
    std::string_view text(Pooled p) const
    {
        return {reinterpret_cast<const char*>(pool.data()) + p.offset, p.size};
    }
    // Orders pooled texts by their content, also against plain texts.
    struct TextLess {
        const AdapterModel* m;
        std::string_view of(Pooled p) const { return m->text(p); }
        static std::string_view of(std::string_view s) { return s; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const { return of(a) < of(b); }
        template <class A1, class A2, class B1, class B2>
        bool operator()(const std::pair<A1, A2>& a, const std::pair<B1, B2>& b) const
        {
            return std::pair(of(a.first), of(a.second)) < std::pair(of(b.first), of(b.second));
        }
    };
    // Sorts every table once the lines are read.
    void settle();
};

// Parses the model of a control node (the same line rules as device models).
std::optional<AdapterModel> parse_adapter_model(std::string_view text, ModelFault& fault);
// The same, the text read line by line; `text_size` is its size in bytes.
std::optional<AdapterModel> parse_adapter_model(const NextLine& next, std::size_t text_size, ModelFault& fault);

// The adapter of one open control node; it counts the requests that
// `count` limits. It holds its model, or asks `source` for it at every
// request (the image host keeps only so many models in memory and reads a
// dropped one again); a model that cannot be had fails the request (EIO).
class EmulatedAdapter : public AdapterPort, public MultipathNode {
public:
    using ModelSource = std::function<std::shared_ptr<const AdapterModel>()>;
    explicit EmulatedAdapter(AdapterModel model) : held_(std::make_shared<const AdapterModel>(std::move(model))) {}
    explicit EmulatedAdapter(ModelSource source) : source_(std::move(source)) {}
    int pass_through(mpi::frame<mpi::SYM_PASS_THRU>& record) override;
    int register_access(mpi::frame<mpi::SYM_REG_ACCESS>& record) override;
    int get_property(mpi::frame<mpi::SYM_GET_PROPERTY>& record) override;
    int client_path(const std::string& phci, const std::string& addr, std::string& client) override;

private:
    struct Exchange;
    std::shared_ptr<const AdapterModel> model() const { return held_ ? held_ : source_ ? source_() : nullptr; }
    int facts(const Exchange& x, const std::optional<Bytes>& frame);
    int config(const AdapterModel& m, const Exchange& x);
    int scsi_io(const AdapterModel& m, const Exchange& x);
    int sata(const AdapterModel& m, const Exchange& x);

    std::shared_ptr<const AdapterModel> held_;
    ModelSource source_;
    std::map<AdapterModel::Device, unsigned> answered_;  // requests that `count` ended
};

}  // namespace host
