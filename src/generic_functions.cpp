// The candidate device list: standard-input words, then directory entries.
#include "generic_functions.h"

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "host/host.h"
#include "safe_text.h"
#include "run.h"

devices_list* add_device(devices_list* head, std::string device)
{
    devices_list* last = nullptr;
    for (devices_list* n = head; n != nullptr; n = n->next) {
        if (n->device == device)
            return head;
        last = n;
    }
    auto* node = new devices_list{std::move(device), nullptr, nullptr};
    if (last == nullptr)
        return node;
    last->next = node;
    return head;
}

namespace {

// Appends many devices to one list without walking it for every one. The
// names seen are views of the names in the list's nodes.
class appender {
public:
    explicit appender(devices_list* head) : head_(head)
    {
        for (devices_list* n = head; n != nullptr; n = n->next) {
            seen_.insert(n->device);
            tail_ = n;
        }
    }
    void add(std::string device)
    {
        if (seen_.count(device) != 0)
            return;
        auto* node = new devices_list{std::move(device), nullptr, nullptr};
        seen_.insert(node->device);
        (tail_ ? tail_->next : head_) = node;
        tail_ = node;
    }
    devices_list* head() const { return head_; }

private:
    devices_list* head_;
    devices_list* tail_ = nullptr;
    std::unordered_set<std::string_view> seen_;
};

}  // namespace

devices_list* get_stdin_devices(devices_list* head)
{
    if (host::current().stdin_is_terminal())
        return head;
    // A word ends at a blank or a line feed; characters after the last
    // separator are dropped. A NUL ends the word's text as it would in C,
    // and a word keeps at most the 1024 characters of the reading buffer.
    constexpr std::size_t max_word = 1024;
    appender list(head);
    std::string word;
    bool cut = false;
    for (int c; (c = input_char()) != EOF;) {
        if (c == ' ' || c == '\n') {
            list.add(std::move(word));
            word.clear();
            cut = false;
        } else if (c == '\0') {
            cut = true;
        } else if (!cut && word.size() < max_word) {
            word.push_back(static_cast<char>(c));
        }
    }
    return list.head();
}

devices_list* scan_dir(const std::string& path, devices_list* head, const std::string& target)
{
    auto names = host::current().list_dir(path);
    if (!names)
        return head;
    appender list(head);
    for (const std::string& name : *names) {
        if (name.empty() || name[0] == '.')
            continue;
        if (name.find(target) != std::string::npos)
            list.add(path + "/" + name);
    }
    return list.head();
}

void free_devices(devices_list* head) { delete head; }

void walk_resolved(const devices_list* head,
                   const std::function<bool(const devices_list& node, const std::string& resolved)>& visit)
{
    for (const devices_list* d = head; d != nullptr; d = d->next) {
        auto resolved = host::current().realpath(d->device);
        if (!resolved) {
            if (verbose)
                out_printf(" not link for %s\n", shown(d->device).c_str());
            continue;
        }
        if (visit(*d, *resolved))
            return;
    }
}
