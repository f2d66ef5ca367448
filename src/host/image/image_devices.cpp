#include "host/image/image_host.h"
#include "host/lines.h"

#include "host/image/adapter_model.h"
#include "host/image/image_names.h"
#include "host/image/image_reading.h"
#include "host/io.h"
#include "host/waits.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <istream>
#include <list>
#include <ostream>
#include <random>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <unordered_map>
#include <utility>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace host {

// The open nodes by descriptor. A request finds its node under the lock of
// the node's slot alone (a slot is asked by the thread that opened it, as a
// rule); an open or a close takes the descriptor under the table's lock too.
// Descriptors are given lowest first, from 3 on, as a host gives them.
class ImageHost::NodeTable {
public:
    NodeTable() = default;
    NodeTable(const NodeTable&) = delete;
    NodeTable& operator=(const NodeTable&) = delete;
    ~NodeTable()
    {
        for (auto& c : chunks_)
            delete c.load();
    }

    // The node open as `fd`; null with EBADF.
    std::shared_ptr<OpenNode> find(int fd) const
    {
        const Slot* s = slot(fd);
        if (s != nullptr) {
            std::lock_guard<std::mutex> hold(s->lock);
            if (s->node)
                return s->node;
        }
        errno = EBADF;
        return nullptr;
    }

    // The descriptor `n` is open as; -1 with EMFILE when none is left.
    int add(std::shared_ptr<OpenNode> n)
    {
        std::lock_guard<std::mutex> hold(lock_);
        int fd = 0;
        if (!free_.empty()) {
            fd = *free_.begin();
            free_.erase(free_.begin());
        } else if (end_ < FIRST + int(CHUNK * CHUNKS)) {
            fd = end_++;
            auto k = std::size_t(fd - FIRST) / CHUNK;
            if (chunks_[k].load(std::memory_order_relaxed) == nullptr)
                chunks_[k].store(new Chunk, std::memory_order_release);
        } else {
            errno = EMFILE;
            return -1;
        }
        Slot& s = *slot(fd);
        std::lock_guard<std::mutex> hold_slot(s.lock);
        s.node = std::move(n);
        return fd;
    }

    // Closes `fd`; false with EBADF when it is not open.
    bool remove(int fd)
    {
        std::shared_ptr<OpenNode> gone;  // let go of outside the locks
        std::lock_guard<std::mutex> hold(lock_);
        Slot* s = slot(fd);
        if (s != nullptr) {
            std::lock_guard<std::mutex> hold_slot(s->lock);
            gone = std::move(s->node);
        }
        if (!gone) {
            errno = EBADF;
            return false;
        }
        free_.insert(fd);
        while (!free_.empty() && *free_.rbegin() == end_ - 1) {
            free_.erase(std::prev(free_.end()));
            --end_;
        }
        return true;
    }

    // The first device open whose node resolved to `resolved`.
    std::shared_ptr<const Device> open_on(const std::string& resolved) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd = FIRST; fd < end_; ++fd) {
            const Slot& s = *slot(fd);
            std::lock_guard<std::mutex> hold_slot(s.lock);
            if (s.node && s.node->device->resolved == resolved)
                return s.node->device;
        }
        return nullptr;
    }

private:
    static constexpr int FIRST = 3;
    static constexpr std::size_t CHUNK = 256, CHUNKS = 4096;
    struct Slot {
        mutable std::mutex lock;
        std::shared_ptr<OpenNode> node;
    };
    struct Chunk {
        Slot slots[CHUNK];
    };

    Slot* slot(int fd) const
    {
        if (fd < FIRST || std::size_t(fd - FIRST) >= CHUNK * CHUNKS)
            return nullptr;
        auto i = std::size_t(fd - FIRST);
        Chunk* c = chunks_[i / CHUNK].load(std::memory_order_acquire);
        return c ? &c->slots[i % CHUNK] : nullptr;
    }

    std::array<std::atomic<Chunk*>, CHUNKS> chunks_{};  // made as descriptors first reach them
    mutable std::mutex lock_;  // below, and the choice of descriptors
    int end_ = FIRST;          // one past the highest descriptor given
    std::set<int> free_;       // descriptors below end_ not open
};

ImageHost::ImageHost(std::string root)
    : root_(std::move(root)), nodes_(std::make_unique<NodeTable>()), top_(std::make_unique<Entry>()),
      adapter_models_(std::make_shared<AdapterModels>())
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
}

ImageHost::~ImageHost() = default;

std::shared_ptr<ImageHost::OpenNode> ImageHost::node(int fd) const { return nodes_->find(fd); }

std::shared_ptr<const ImageHost::Device> ImageHost::device(int fd) const
{
    std::shared_ptr<OpenNode> n = node(fd);
    return n ? n->device : nullptr;
}

namespace {
std::atomic<bool> real_waits{true};

void wait(std::chrono::milliseconds how_long)
{
    if (real_waits.load(std::memory_order_relaxed)) {
        device_wait waiting;
        std::this_thread::sleep_for(how_long);
    }
}
}  // namespace

void ImageHost::set_real_waits(bool real) { real_waits.store(real, std::memory_order_relaxed); }

bool ImageHost::answered(const Model& m, const std::string& path, long own) const
{
    if (!m.hang && m.delay_ms == 0)
        return true;
    unsigned limit = limit_for(own);
    auto delay = std::chrono::milliseconds(m.delay_ms);
    auto most = std::chrono::milliseconds(std::uint64_t(limit) * 1000);
    if (!m.hang && delay <= most) {
        wait(delay);
        return true;
    }
    wait(most);
    no_answer(path, limit);
    errno = EIO;
    return false;
}

template <typename F>
int ImageHost::ask(int fd, long own, F f, int failed)
{
    std::shared_ptr<const Device> d = device(fd);
    if (d == nullptr)
        return -1;
    if (!answered(d->model, d->path, own))
        return failed;
    return f(d->model);
}

int ImageHost::open_node(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }))
        return -1;
    auto d = std::make_shared<Device>();
    d->path = path;
    d->resolved = resolved;
    if (S_ISREG(mode)) {
        auto parsed = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                                    ModelFault& fault) {
            return parse_model(next, size, fault);
        });
        if (!parsed)
            return -1;
        d->model = std::move(*parsed);
        if (!answered(d->model, path, 0))
            return -1;
        if (d->model.open_error) {
            errno = *d->model.open_error;
            return -1;
        }
    } else if (!S_ISDIR(mode)) {
        errno = ENXIO;
        return -1;
    }
    auto n = std::make_shared<OpenNode>();
    n->device = std::move(d);
    return nodes_->add(std::move(n));
}

int ImageHost::close_node(int fd) { return nodes_->remove(fd) ? 0 : -1; }

off_t ImageHost::lseek(int fd, off_t offset, int whence)
{
    std::shared_ptr<OpenNode> n = node(fd);
    if (n == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(n->lock);
    off_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = n->offset;
        break;
    case SEEK_END:
        base = off_t(n->device->model.size());
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    off_t result = 0;
    if (__builtin_add_overflow(base, offset, &result)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (result < 0) {
        errno = EINVAL;
        return -1;
    }
    n->offset = result;
    return result;
}

ssize_t ImageHost::read(int fd, void* buf, std::size_t count)
{
    std::shared_ptr<OpenNode> n = node(fd);
    if (n == nullptr)
        return -1;
    const Device& d = *n->device;
    if (count == 0)
        return 0;
    if (buf == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (!answered(d.model, d.path, 0))
        return -1;
    std::lock_guard<std::mutex> hold(n->lock);
    count = std::min<std::size_t>(count, SSIZE_MAX);
    std::size_t got = d.model.read_at(std::uint64_t(n->offset), static_cast<unsigned char*>(buf), count);
    n->offset += off_t(got);
    return ssize_t(got);
}

int ImageHost::uscsi(int fd, uscsi_cmd& cmd)
{
    std::shared_ptr<const Device> d = device(fd);
    if (d == nullptr)
        return -1;
    if (!answered(d->model, d->path, cmd.uscsi_timeout)) {
        // Nothing came back: no status, no data, no sense.
        cmd.uscsi_status = 0;
        cmd.uscsi_resid = cmd.uscsi_buflen;
        cmd.uscsi_rqresid = cmd.uscsi_rqlen;
        return -1;
    }
    return d->model.uscsi(cmd);
}

int ImageHost::dkio_phygeom(int fd, dk_geom& geom)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_phygeom(geom); });
}

int ImageHost::dkio_geom(int fd, dk_geom& geom)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_geom(geom); });
}

int ImageHost::dkio_partinfo(int fd, part_info& info)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_partinfo(info); });
}

int ImageHost::dkio_mboot(int fd, std::array<unsigned char, 512>& sector)
{
    return ask(fd, 0, [&](const Model& m) { return m.dkio_mboot(sector); });
}

int ImageHost::read_vtoc(int fd, vtoc& label)
{
    return ask(fd, 0, [&](const Model& m) { return m.read_vtoc(label); }, LABEL_EIO);
}

int ImageHost::efi_alloc_and_read(int fd, std::unique_ptr<dk_gpt>& label)
{
    return ask(fd, 0, [&](const Model& m) { return m.efi_alloc_and_read(label); }, LABEL_EIO);
}

int ImageHost::devid_get(int fd, std::optional<std::string>& encoded)
{
    return ask(fd, 0, [&](const Model& m) { return m.devid_get(encoded); });
}

int ImageHost::nvme_log(int fd, unsigned char id, std::span<unsigned char> page)
{
    return ask(fd, 0, [&](const Model& m) { return m.nvme_log(id, page); });
}

// The adapter models of open control nodes, kept in memory while their
// files together stay within a budget; beyond it the least recently used
// are dropped and read again when their node is next asked. Every model in
// use stays loaded, so a huge one costs a second reading, not memory.
class ImageHost::AdapterModels {
public:
    static constexpr std::size_t BUDGET = std::size_t(16) << 20;  // bytes of model files

    // The model of the file, read when it is not held; null with errno
    // (and the file's line on standard error) when it cannot be had.
    std::shared_ptr<const AdapterModel> get(const std::string& local, const std::string& shown)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (it->local == local) {
                held_.splice(held_.begin(), held_, it);
                return it->model;
            }
        struct stat st {};
        std::size_t weight = ::stat(local.c_str(), &st) == 0 && st.st_size > 0 ? std::size_t(st.st_size) : 0;
        // Room first, so that a dropped model is gone before the next is read.
        while (!held_.empty() && total_ + weight > BUDGET) {
            total_ -= held_.back().weight;
            held_.pop_back();
        }
        auto model = read_model_file(local, shown, [](const NextLine& next, std::size_t size, ModelFault& fault) {
            return parse_adapter_model(next, size, fault);
        });
        if (!model)
            return nullptr;
        held_.push_front({local, weight, std::make_shared<const AdapterModel>(std::move(*model))});
        total_ += weight;
        return held_.front().model;
    }

private:
    struct Held {
        std::string local;
        std::size_t weight;
        std::shared_ptr<const AdapterModel> model;
    };
    std::mutex lock_;       // everything below
    std::list<Held> held_;  // the most recently used first
    std::size_t total_ = 0;
};

std::unique_ptr<EmulatedAdapter> ImageHost::adapter(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }))
        return nullptr;
    if (!S_ISREG(mode)) {
        errno = ENXIO;
        return nullptr;
    }
    // Read now, so that a model that cannot be had fails the open.
    std::string file = local(resolved);
    auto model = adapter_models_->get(file, resolved);
    if (!model)
        return nullptr;
    if (model->open_error) {
        errno = *model->open_error;
        return nullptr;
    }
    return std::make_unique<EmulatedAdapter>(
        [models = adapter_models_, file, resolved] { return models->get(file, resolved); });
}

std::unique_ptr<AdapterPort> ImageHost::open_adapter(const std::string& path) { return adapter(path); }

std::unique_ptr<MultipathNode> ImageHost::open_multipath(const std::string& path) { return adapter(path); }

std::string ImageHost::image_dir() const { return root_; }

namespace {

// "0x" and the hex digits of the first NAA designator of the logical unit
// (association 0, designator type 3) of a Device Identification page; empty
// without one.
std::string naa_of_identification(const std::vector<unsigned char>& page)
{
    constexpr std::size_t header = 4;
    if (page.size() < header || page[1] != 0x83)
        return {};
    std::size_t end = std::min(page.size(), header + ((std::size_t(page[2]) << 8) | page[3]));
    for (std::size_t at = header; at + 4 <= end;) {
        std::size_t length = page[at + 3];
        bool naa = (page[at + 1] & 0x0F) == 3 && (page[at + 1] & 0x30) == 0;
        if (naa && at + 4 + length <= end && (length == 8 || length == 16)) {
            static const char digits[] = "0123456789abcdef";
            std::string text = "0x";
            for (std::size_t i = 0; i < length; i++) {
                text += digits[page[at + 4 + i] >> 4];
                text += digits[page[at + 4 + i] & 0x0F];
            }
            return text;
        }
        at += 4 + length;
    }
    return {};
}

}  // namespace

std::string ImageHost::disk_wwn(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }) || !S_ISREG(mode))
        return {};
    auto from = [](const Model& m) {
        if (!m.wwn.empty())
            return m.wwn;
        auto page = m.vpd.find(0x83);
        return page == m.vpd.end() || page->second.kind != ScsiAnswer::Kind::data
                   ? std::string()
                   : naa_of_identification(page->second.data);
    };
    // A node open on it has its model read already.
    if (auto open = nodes_->open_on(resolved))
        return from(open->model);
    message_receiver quiet([](const std::string&) {});
    auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                               ModelFault& fault) {
        return parse_model(next, size, fault);
    });
    return model ? from(*model) : std::string();
}

std::string ImageHost::os_device_name(const std::string& path)
{
    std::string resolved;
    mode_t mode = 0;
    if (!looked_up([&] { return resolve_mode(path, resolved, mode); }) || !S_ISREG(mode))
        return {};
    // A node open on it has its model read already.
    if (auto open = nodes_->open_on(resolved))
        return open->model.osname;
    // A model that cannot be read is told when the node is opened, not here.
    message_receiver quiet([](const std::string&) {});
    auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                               ModelFault& fault) {
        return parse_model(next, size, fault);
    });
    return model ? model->osname : std::string();
}

std::optional<std::string> ImageHost::kernel_disk(const std::string& name)
{
    std::lock_guard<std::mutex> hold_names(kernel_lock_);
    if (!kernel_names_) {
        kernel_names_.emplace();
        auto links = list_dir("/dev/rdsk").value_or(std::vector<std::string>());
        std::sort(links.begin(), links.end());
        // A model that cannot be read is told when the node is opened, not here.
        message_receiver quiet([](const std::string&) {});
        for (const std::string& link : links) {
            std::string resolved;
            mode_t mode = 0;
            if (!looked_up([&] { return resolve_mode("/dev/rdsk/" + link, resolved, mode); }) || !S_ISREG(mode))
                continue;
            std::size_t colon = resolved.rfind(':');
            if (resolved.compare(0, 9, "/devices/") != 0 || colon == std::string::npos || colon < 9)
                continue;
            std::string path = resolved.substr(8, colon - 8);
            auto model = read_model_file(local(resolved), resolved, [](const NextLine& next, std::size_t size,
                                                                       ModelFault& fault) {
                return parse_model(next, size, fault);
            });
            if (!model)
                continue;
            for (const std::string& kernel : model->kernel_names)
                kernel_names_->emplace(kernel, path);
            std::size_t slash = model->osname.rfind('/');
            if (!model->osname.empty())
                kernel_names_->emplace(model->osname.substr(slash == std::string::npos ? 0 : slash + 1), path);
        }
    }
    auto it = kernel_names_->find(name);
    if (it == kernel_names_->end())
        return std::nullopt;
    return it->second;
}

std::vector<Host::unshown_device> ImageHost::devices_not_shown()
{
    std::vector<unshown_device> out;
    auto in = open_input(not_shown_file);
    if (!in)
        return out;
    std::string line;
    while (out.size() < 65536 && std::getline(*in, line)) {
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || blank + 1 == line.size())
            continue;
        out.push_back({line.substr(0, blank), line.substr(blank + 1)});
    }
    return out;
}

std::optional<std::string> ImageHost::hostname()
{
    auto in = open_input("/etc/nodename");
    if (!in)
        return std::nullopt;
    // Only the start of the first line is read, however long the file.
    std::string line;
    read_line_start(*in, line, MAX_LINE);
    return line;
}

std::optional<host_entry> ImageHost::host_by_name(const std::string& name)
{
    auto in = open_input("/etc/hosts");
    if (!in)
        return std::nullopt;
    std::string line;
    while (read_line(*in, line, MAX_LINE)) {
        auto fields = words(line.substr(0, line.find('#')));
        if (fields.size() < 2 || std::find(fields.begin() + 1, fields.end(), name) == fields.end())
            continue;
        if (auto dotted = dotted_ipv4(fields.front()))
            return host_entry{fields[1], *dotted};
    }
    errno = ENOENT;
    return std::nullopt;
}

// VESK_CLOCK, seconds since the epoch, stands in for the clock when set.
std::time_t ImageHost::now()
{
    if (const char* clock = std::getenv("VESK_CLOCK"); clock != nullptr && *clock != '\0') {
        errno = 0;
        char* end = nullptr;
        long long seconds = std::strtoll(clock, &end, 10);
        if (errno == 0 && *end == '\0' && seconds >= 0)
            return static_cast<std::time_t>(seconds);
    }
    return std::time(nullptr);
}

}  // namespace host

