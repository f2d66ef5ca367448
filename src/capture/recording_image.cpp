// The image of a recording: the names, files and device models that make
// the image host answer as the recorded host answered.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "host/image/image_host.h"
#include "host/lines.h"
#include "capture/recording_host.h"
#include "capture/recording_state.h"

namespace host {

namespace {

using kind = name_fact::kind;
using State = recording_state;

// Tree keys carry no leading slash: /etc/hosts becomes etc/hosts. The path needs at least one
// character other than a slash, since substr throws for npos; check() handles / apart for that
// reason.
std::string key_of(const std::string& path) { return path.substr(path.find_first_not_of('/')); }

// Tests a word that is to be joined with others by blanks into one line, where a blank inside it
// would make two words of it.
bool one_word(const std::string& w)
{
    return !w.empty() && w.find_first_of(" \t\n#") == std::string::npos;
}

// Lines "REQUEST: why" each said once per request kind (the reads of a
// node at any offset are one kind) and answer, the first one met with the
// count of the others: a disk that fails every run of a capture is told
// once, not once a run.
std::vector<std::string> alike_once(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, unsigned>> kept;
    std::map<std::string, std::size_t> at;
    for (const std::string& line : lines) {
        // The split is at the first ": ", and a line without one counts as all request. The faults
        // outside the devices start with their node, so there the node takes the place of the
        // request.
        std::size_t colon = line.find(": ");
        std::string request = line.substr(0, colon);
        std::string why = colon == std::string::npos ? std::string() : line.substr(colon + 2);
        // "read 512: failed" and "read 1024: failed" share the key "read\nfailed" and come out as
        // "read 512: failed (and 1 more request alike)".
        std::string kind = request.compare(0, 5, "read ") == 0 ? std::string("read") : request;
        auto [it, added] = at.emplace(kind + '\n' + why, kept.size());
        if (added)
            kept.emplace_back(line, 0);
        else
            kept[it->second].second++;
    }
    std::vector<std::string> out;
    for (const auto& [line, more] : kept) {
        if (more == 0) {
            out.push_back(line);
            continue;
        }
        out.push_back(line + " (and " + std::to_string(more) + (more == 1 ? " more request" : " more requests") +
                      " alike)");
    }
    return out;
}

// Builds the tree in steps that image() calls in a fixed order. names() sets the kinds, the middle
// steps fill in contents through file(), and check() goes last because it judges the finished
// tree. A step that supplies a file's text usually notes it in content_set_, which later steps
// consult before writing their own.
class builder {
public:
    builder(const State& s, std::vector<std::string>& unsaid) : s_(s), unsaid_(unsaid) {}

    void names();
    void files();
    void devices();
    void snapshot();
    void host_files();
    void adapters();
    void check();

    image_tree tree;

private:
    void say_not(const std::string& line) { unsaid_.push_back(line); }
    // The file entry of `path`; null (and said) when the image has another kind there.
    image_entry* file(const std::string& path, const char* what);
    std::string model_text(const std::string& path, const device_seen& d);
    void scsi_lines(const std::string& path, const device_seen& d, std::vector<std::string>& out);
    void sector_lines(const std::string& path, const device_seen& d, std::vector<std::string>& out);
    std::string inst_text();
    void check_inst_file(const std::string& content);
    void check_minors();
    std::string hosts_text();

    const State& s_;
    std::vector<std::string>& unsaid_;
    std::set<std::string> content_set_;  // files whose content a record gave
};

image_entry* builder::file(const std::string& path, const char* what)
{
    // try_emplace leaves an entry from an earlier step alone, so a kind recorded by names() wins
    // over the wish for a file here.
    auto [it, added] = tree.try_emplace(key_of(path));
    if (added)
        it->second.what = image_entry::kind::file;
    if (it->second.what != image_entry::kind::file) {
        say_not(path + ": " + what + ": the image has no file there");
        return nullptr;
    }
    return &it->second;
}

void builder::names()
{
    for (const auto& [path, f] : s_.facts) {
        // A name known to be missing gets no entry, so the image does not have it either.
        if (f.what == kind::missing)
            continue;
        image_entry& e = tree[key_of(path)];
        e.what = f.what == kind::directory ? image_entry::kind::directory
                 : f.what == kind::link    ? image_entry::kind::link
                                           : image_entry::kind::file;
        // For a link the content is its target; the bytes of regular files are filled in by later
        // steps.
        e.content = f.target;
        e.writable = s_.read_only.count(path) == 0;
    }
    for (const auto& [dir, listed] : s_.listings)
        for (const std::string& name : listed) {
            std::string path = below(dir, name);
            // Having a fact of its own is what marks a name as asked about; a name merely listed
            // has none and is not reported here.
            if (s_.kind_of(path) == kind::missing && s_.facts.count(path) != 0)
                say_not(path + ": list: listed, but missing when asked");
            tree.try_emplace(key_of(path));  // a file unless its kind was asked
        }
}

void builder::files()
{
    for (const auto& [path, f] : s_.files) {
        image_entry* e = file(path, "read");
        if (e == nullptr)
            continue;
        if (f.known) {
            e->content = f.content;
            content_set_.insert(path);
        }
        // A file whose execute bit was not learned counts as not executable. A failed run then
        // agrees with the image, and it is reported only when the bit is known to be set.
        e->executable = f.executable.value_or(false);
        if (f.run_failed && e->executable)
            say_not(path + ": run: failed to run though executable");
        if (e->executable && e->content.size() > MAX_COMMAND_OUTPUT)
            say_not(path + ": run: more output than the image host takes");
    }
}

void builder::devices()
{
    for (const auto& [path, d] : s_.devices) {
        for (const std::string& why : alike_once(d.faults))
            say_not(path + ": " + why);
        // Text kept verbatim for a node takes the place of the lines built from its answers.
        auto kept = s_.verbatim.find(path);
        std::string text = kept != s_.verbatim.end() ? kept->second : model_text(path, d);
        auto it = tree.find(key_of(path));
        // A directory entry keeps its kind and the model is dropped; this is worth a line only if
        // there was something to put in it.
        if (it != tree.end() && it->second.what == image_entry::kind::directory) {
            if (!text.empty())
                say_not(path + ": model: a directory cannot hold the answers of its node");
            continue;
        }
        image_entry* e = file(path, "model");
        if (e == nullptr)
            continue;
        // One entry has one content, so when the bytes read differ from the model the difference
        // is reported and the model replaces them.
        if (content_set_.count(path) != 0 && e->content != text)
            say_not(path + ": model: read as a file too");
        if (text.size() > MAX_MODEL_FILE)
            say_not(path + ": model: larger than the image host reads");
        e->content = text;
        content_set_.insert(path);
    }
}

std::string builder::model_text(const std::string& path, const device_seen& d)
{
    std::vector<std::string> out;
    // Adds the recorded line of a request, if there is one; a request not made, or kept with an
    // empty line, adds nothing.
    auto line = [&](const char* request) {
        auto it = d.lines.find(request);
        if (it != d.lines.end() && !it->second.empty())
            out.push_back(it->second);
    };
    line("open");
    scsi_lines(path, d, out);
    for (const char* request : {"dkio phygeom", "dkio geom", "dkio partinfo", "dkio mboot"})
        line(request);
    if (d.geom_ok) {
        // Without a recorded physical geometry a zeroed one stands in, so a label geometry with
        // any of these three fields set is reported.
        dk_geom image = d.phygeom_ok.value_or(dk_geom{});
        if (image.dkg_ncyl != d.geom_ok->dkg_ncyl || image.dkg_nhead != d.geom_ok->dkg_nhead ||
            image.dkg_nsect != d.geom_ok->dkg_nsect)
            say_not(path + ": dkio geom: a label geometry other than the physical one");
    }
    sector_lines(path, d, out);
    for (const char* request : {"vtoc", "efi", "devid", "osname", "wwn"})
        line(request);
    if (!d.kernel_names.empty())
        out.push_back(kernel_line({d.kernel_names.begin(), d.kernel_names.end()}));
    // The log requests have varying names after this prefix of nine characters, so they are found
    // by scanning, not by a fixed list as above.
    for (const auto& [request, text] : d.lines)
        if (request.compare(0, 9, "nvme log ") == 0 && !text.empty())
            out.push_back(text);
    std::string text;
    for (const std::string& l : out)
        text += l + "\n";
    return text;
}

void builder::scsi_lines(const std::string& path, const device_seen& d, std::vector<std::string>& out)
{
    if (!d.any_scsi)
        return;  // every request failed with ENOTTY: no pass-through at all
    if (d.other_enotty)
        say_not(path + ": scsi: ENOTTY for one operation code, an answer for another");
    for (const auto& [command, seen] : d.scsi) {
        // The first half of the key is turned into two flags: 1 sets the first, a larger value the
        // second, and 0 neither.
        std::string name = scsi_command_words(command.first == 1, command.first > 1, command.second);
        const ScsiAnswer& a = seen.answer;
        if (a.kind == ScsiAnswer::Kind::data && a.data.empty() && seen.exact) {
            say_not(path + ": scsi " + name + ": answered with no data at all");
            continue;
        }
        std::string why;
        // An empty line means that the answer cannot be put into words, and why then holds the
        // reason that is reported.
        std::string l = scsi_line(name, a, seen.sense == scsi_seen::sense_state::some, why);
        if (l.empty()) {
            say_not(path + ": scsi " + name + ": " + why);
            continue;
        }
        out.push_back(l);
    }
}

// The bytes read, as sector lines (a sector partly read holds zeros in the
// rest), and the size where reading showed it.
void builder::sector_lines(const std::string& path, const device_seen& d, std::vector<std::string>& out)
{
    // start is the offset of the run's first sector, a multiple of MODEL_SECTOR, and run holds the
    // bytes from there on. The ranges must come in ascending order and not overlap, because the
    // resize below cuts or pads the run to the next range's offset.
    std::uint64_t start = 0;
    std::string run;
    auto flush = [&] {
        if (!run.empty())
            out.push_back(sector_line(start / MODEL_SECTOR,
                                      {reinterpret_cast<const unsigned char*>(run.data()), run.size()}));
        run.clear();
    };
    std::uint64_t end = 0;
    for (const auto& [offset, bytes] : d.bytes) {
        // reach is the end of the sector in which the run stops. If a sector had 512 bytes, ranges
        // 0-100 and 200-300 would share a run with zeros from 100 to 200; a range at 600 lies past
        // 512, so it starts a new run at 512 with 88 zeros in front.
        std::uint64_t reach = (start + run.size() + MODEL_SECTOR - 1) / MODEL_SECTOR * MODEL_SECTOR;
        if (run.empty() || offset >= reach) {
            flush();
            start = offset / MODEL_SECTOR * MODEL_SECTOR;
        }
        run.resize(std::size_t(offset - start), '\0');
        run += bytes;
        end = offset + bytes.size();
    }
    flush();
    if (d.size) {
        if (*d.size % MODEL_SECTOR != 0)
            say_not(path + ": read: a size that is no whole number of sectors");
        else
            out.push_back(blocks_line(*d.size / MODEL_SECTOR));
    } else if (d.most) {
        // No exact size is known, so the end of the last range is rounded up to whole sectors,
        // which must not pass the bound in most. With 512-byte sectors, an end at 1000 gives 2
        // blocks, or 1024 bytes: a bound of 1024 accepts that and one of 1010 does not.
        std::uint64_t blocks = (end + MODEL_SECTOR - 1) / MODEL_SECTOR;
        if (blocks * MODEL_SECTOR > *d.most)
            say_not(path + ": read: the end of the device lies inside a sector");
        else
            out.push_back(blocks_line(blocks));
    }
}


// The lines of etc/path_to_inst for the snapshot.
std::string builder::inst_text()
{
    std::string text;
    for (const dev_node& n : *s_.snapshot) {
        std::string line = "\"" + n.path + "\" " + std::to_string(n.instance) + " \"" + n.driver + "\"";
        // The line is parsed back and compared with the node, so a name that the quoted form
        // cannot carry is reported and left out, not written as a different node.
        auto parsed = parse_inst_line(line);
        if (!parsed || parsed->path != n.path || parsed->driver != n.driver || parsed->instance != n.instance ||
            line.size() > MAX_INST_LINE) {
            say_not("/etc/path_to_inst: snapshot: a node its lines cannot hold: " + n.path);
            continue;
        }
        text += line + "\n";
    }
    return text;
}

// The path_to_inst the program read must give the snapshot it took.
void builder::check_inst_file(const std::string& content)
{
    std::istringstream in(content);
    std::string line;
    bool cut = false;
    std::size_t at = 0;
    bool same = true;
    const auto& nodes = *s_.snapshot;
    while (same && read_line(in, line, MAX_INST_LINE, &cut)) {
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos ? !cut : line[first] == '#')
            continue;
        // A line cut at the length limit is not parsed, since its beginning might pass for a whole
        // entry. Lines that do not parse are passed over.
        auto n = cut ? std::nullopt : parse_inst_line(line);
        if (!n)
            continue;
        // Nodes are compared by position, so the same nodes in another order do not match. Minors
        // have no place in these lines; check_minors() compares them.
        same = at < nodes.size() && nodes[at].path == n->path && nodes[at].driver == n->driver &&
               nodes[at].instance == n->instance;
        ++at;
    }
    // The count catches a file that agrees as far as it goes but ends before the snapshot does.
    if (!same || at != nodes.size())
        say_not("/etc/path_to_inst: snapshot: the file read gives another snapshot than the one taken");
}

// Every node's minors, as the image host finds them beside it, are those
// of the snapshot.
void builder::check_minors()
{
    for (const dev_node& n : *s_.snapshot) {
        std::size_t slash = n.path.rfind('/');
        auto dir = s_.node_dirs.find("/devices" + n.path.substr(0, slash));
        if (dir == s_.node_dirs.end() || dir->second.empty())
            continue;
        // For node /pci@0/disk@1 with its directory at /devices/pci@0 the prefix is
        // devices/pci@0/disk@1: and what follows it is the minor's name.
        std::string prefix = key_of(below(dir->second, n.path.substr(slash + 1) + ":"));
        std::vector<std::string> minors;
        // Keys that share a prefix stand next to each other in the ordered tree, so the scan
        // starts at the first of them and stops at the first key without it.
        for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it) {
            std::string minor = it->first.substr(prefix.size());
            if (!minor.empty() && minor.find('/') == std::string::npos &&
                it->second.what != image_entry::kind::directory)
                minors.push_back(minor);
        }
        // The minors were gathered in key order and are compared in order, so the snapshot's list
        // has to be sorted the same way to match.
        if (minors != n.minors)
            say_not("/devices" + n.path + ": snapshot: the image shows other minor nodes");
    }
}

void builder::snapshot()
{
    const std::string inst = "/etc/path_to_inst";
    if (!s_.snapshot) {
        if (s_.snapshot_failed && tree.count(key_of(inst)) != 0)
            say_not(inst + ": snapshot: none could be taken, but the file is there");
        return;
    }
    // If the program read the file itself, its bytes stay and are only checked against the
    // snapshot; otherwise the lines are made from the snapshot. This relies on files() having run
    // before.
    if (content_set_.count(inst) != 0) {
        check_inst_file(tree[key_of(inst)].content);
    } else if (image_entry* e = file(inst, "snapshot")) {
        e->content = inst_text();
        content_set_.insert(inst);
    }
    for (const dev_node& n : *s_.snapshot) {
        std::size_t slash = n.path.rfind('/');
        auto dir = s_.node_dirs.find("/devices" + n.path.substr(0, slash));
        if (dir == s_.node_dirs.end() || dir->second.empty())
            continue;
        // The minor files are made before check_minors() runs, so what it finds are names beside
        // them that the snapshot lacks, a difference in order, or an entry of another kind.
        for (const std::string& minor : n.minors)
            file(below(dir->second, n.path.substr(slash + 1) + ":" + minor), "snapshot");
    }
    check_minors();
}

std::string builder::hosts_text()
{
    std::string text;
    // Each element holds the words of one line, address first, so that the second loop can look
    // names up without parsing the text again.
    std::vector<std::vector<std::string>> lines;
    for (const auto& [name, entry] : s_.host_entries) {
        if (!entry)
            continue;
        if (!one_word(entry->name) || !one_word(name) || !one_word(entry->address)) {
            say_not("/etc/hosts: " + name + ": an entry its lines cannot hold");
            continue;
        }
        lines.push_back({entry->address, entry->name});
        // If db was asked and the host answered with the name db1, the line reads "ADDRESS db1
        // db", so both names find it.
        if (name != entry->name)
            lines.back().push_back(name);
        text += lines.back()[0] + " " + lines.back()[1] + (lines.back().size() > 2 ? " " + name : "") + "\n";
    }
    // The image host takes the first line that names a host.
    for (const auto& [name, entry] : s_.host_entries) {
        // Answers each recorded name from the lines just made, skipping the address. If a gave
        // name b at X and b later gave b at Y, the lines are "X b a" and "Y b"; asking b now finds
        // X, which is reported. The capture is spelled name = name because C++17 lambdas cannot
        // capture a structured binding directly.
        auto it = std::find_if(lines.begin(), lines.end(), [&name = name](const std::vector<std::string>& l) {
            return std::find(l.begin() + 1, l.end(), name) != l.end();
        });
        // With no matching line the recorded answer must have been a failure too.
        bool same = it == lines.end() ? !entry : entry && (*it)[1] == entry->name && (*it)[0] == entry->address;
        if (!same)
            say_not("/etc/hosts: " + name + ": the image's lines answer otherwise");
    }
    return text;
}

void builder::host_files()
{
    const std::string nodename = "/etc/nodename", hosts = "/etc/hosts";
    // When the program read the file itself, its bytes are kept and no text is made from the
    // recorded answer.
    if (s_.host_name && content_set_.count(nodename) == 0) {
        const auto& name = *s_.host_name;
        if (!name) {
            if (tree.count(key_of(nodename)) != 0)
                say_not(nodename + ": hostname: none, but the file is there");
        } else if (name->find('\n') != std::string::npos || name->size() > MAX_INST_LINE) {
            say_not(nodename + ": hostname: a name its first line cannot hold");
        } else if (image_entry* e = file(nodename, "hostname")) {
            e->content = *name + "\n";
        }
    }
    const std::string not_shown = not_shown_file;
    if (s_.not_shown && !s_.not_shown->empty() && content_set_.count(not_shown) == 0) {
        // The name must be a single word because the first blank ends it; the reason may contain
        // blanks, but not at its ends.
        auto holds = [](const std::string& t, bool word) {
            return !t.empty() && t.front() != ' ' && t.back() != ' ' && t.find('\n') == std::string::npos &&
                   (!word || t.find(' ') == std::string::npos);
        };
        std::string text;
        for (const auto& d : *s_.not_shown) {
            if (!holds(d.name, true) || !holds(d.why, false)) {
                say_not(not_shown + ": not shown: a name a line cannot hold");
                // One entry that does not fit drops the whole text, so no partial list is written.
                text.clear();
                break;
            }
            text += d.name + " " + d.why + "\n";
        }
        if (!text.empty())
            if (image_entry* e = file(not_shown, "not shown"))
                e->content = text;
    }
    if (!s_.host_entries.empty() && content_set_.count(hosts) == 0) {
        std::string text = hosts_text();
        if (!text.empty())
            if (image_entry* e = file(hosts, "hosts"))
                e->content = text;
    }
}

void builder::adapters()
{
    for (const auto& [path, answers] : s_.adapters)
        if (image_entry* e = file(path, "adapter")) {
            e->content = answers->model_text(path, unsaid_);
            content_set_.insert(path);
            // One file holds either the model or an open error; when both were seen the model
            // stays and the error is reported.
            if (s_.adapter_open_errors.count(path) != 0)
                say_not(path + ": open: opened at one time, not at another");
        }
    for (const auto& [path, error] : s_.adapter_open_errors)
        if (s_.adapters.count(path) == 0)
            if (image_entry* e = file(path, "adapter")) {
                e->content = open_error_line(error) + "\n";
                content_set_.insert(path);
            }
    // Nodes that have device answers already got this text in devices(); the rest get it here, and
    // it replaces an adapter's model if the path has both.
    for (const auto& [path, text] : s_.verbatim)
        if (s_.devices.count(path) == 0)
            if (image_entry* e = file(path, "adapter")) {
                e->content = text;
                content_set_.insert(path);
            }
    for (const auto& [path, clients] : s_.multipath) {
        std::string text;
        for (const auto& [pair, client] : clients) {
            // A pair without a client gets no line.
            if (!client)
                continue;
            if (!one_word(pair.first) || !one_word(pair.second) || !one_word(*client))
                say_not(path + ": client " + pair.first + " " + pair.second + ": words a line cannot hold");
            else
                text += "client " + pair.first + " " + pair.second + " " + *client + "\n";
        }
        if (image_entry* e = file(path, "multipath")) {
            // Client lines follow an adapter's model when the path has one; any other content from
            // an earlier step is cleared first.
            if (s_.adapters.count(path) == 0)
                e->content.clear();
            e->content += text;
        }
    }
}

// Nothing lies below what is no directory, and a directory listed holds
// only what its listing showed.
void builder::check()
{
    for (auto it = tree.begin(); it != tree.end();) {
        bool under_file = false;
        // Tests each ancestor from the top down: for a/b/c first a, then a/b. Anything deeper than
        // an erased entry is still caught, because the file above them both stays in the tree. An
        // ancestor without an entry is no objection.
        for (std::size_t slash = it->first.find('/'); slash != std::string::npos && !under_file;
             slash = it->first.find('/', slash + 1)) {
            auto up = tree.find(it->first.substr(0, slash));
            under_file = up != tree.end() && up->second.what != image_entry::kind::directory;
        }
        if (under_file) {
            say_not("/" + it->first + ": names: below what is no directory");
            // erase returns the next entry, so the iterator moves on in the other branch alone.
            it = tree.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [dir, listed] : s_.listings) {
        // For the root the prefix is empty and the scan covers the whole tree.
        std::string prefix = dir == "/" ? std::string() : key_of(dir) + "/";
        std::set<std::string> names(listed.begin(), listed.end());
        for (auto it = tree.lower_bound(prefix); it != tree.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it) {
            std::string rest = it->first.substr(prefix.size());
            // Only the first name below the directory counts: for /dev, the entry dev/dsk/c0 gives
            // dsk.
            std::string name = rest.substr(0, rest.find('/'));
            if (names.count(name) == 0) {
                say_not(dir + ": list: the image has " + name + ", which the listing did not show");
                // Adding the name to this local copy makes it reported once, however many entries
                // lie below it.
                names.insert(name);
            }
        }
    }
}

}  // namespace

image_tree RecordingHost::image(std::vector<std::string>& unsaid) const
{
    // The builder holds a reference to the state, not a copy, so the lock has to stay held until
    // the tree is complete.
    std::lock_guard<std::mutex> hold(state_->lock);
    // The lines outside the devices name their node first.
    for (const std::string& line : alike_once(state_->faults))
        unsaid.push_back(line);
    builder b(*state_, unsaid);
    b.names();
    b.files();
    b.devices();
    b.snapshot();
    b.host_files();
    b.adapters();
    b.check();
    // A member of a local is not moved by a plain return, so without std::move the whole tree
    // would be copied.
    return std::move(b.tree);
}

}  // namespace host
