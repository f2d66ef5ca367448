#include "capture/capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "host/host.h"
#include "host/image/image_host.h"
#include "capture/image_tree.h"
#include "capture/recording_host.h"
#include "capture/redact.h"
#include "options.h"
#include "run.h"

namespace {

using words = std::vector<std::string>;
using host::redaction;

// Standard input is read once and given to every run; more than this is
// refused.
constexpr std::size_t max_input = 64u << 20;

std::string joined(const words& w)
{
    std::string s = "vesk";
    for (const std::string& word : w)
        s += " " + word;
    return s;
}

// One run of the capture: its options and what it printed.
struct pass {
    words args;
    diverted_output said;
    int status = 0;
};

// How the runs are made: the time limits of the command line, and the
// standard input every run reads.
struct pass_context {
    const capture_request& request;
    const std::string* input;  // null when standard input is a terminal
};

void run_pass(pass& p, const pass_context& context)
{
    words all{"vesk", "--jobs", std::to_string(context.request.jobs), "--timeout",
              std::to_string(context.request.timeout)};
    all.insert(all.end(), p.args.begin(), p.args.end());
    std::vector<char*> argv;
    for (std::string& w : all)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    p.said = {};
    give_input(context.input);
    divert_output(&p.said);
    {
        // What the host layer tells on this thread goes with the run's
        // standard error (a disk asked on a thread of its own hands its lines
        // to this one in its turn).
        host::message_receiver to_run([&p](const std::string& line) { p.said.err += line + "\n"; });
        p.status = context.request.run(int(all.size()), argv.data());
    }
    divert_output(nullptr);
    give_input(nullptr);
}

// The disks as -e, -E and -t name them: cXtY of every "cXtYd0p0" link.
std::vector<std::string> disk_names()
{
    std::vector<std::string> names;
    auto listed = host::current().list_dir("/dev/rdsk");
    if (!listed)
        return names;
    for (const std::string& name : *listed) {
        std::size_t i = 0;
        auto digits = [&] {
            std::size_t from = i;
            while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
                ++i;
            return i > from;
        };
        bool ok = i < name.size() && name[i++] == 'c' && digits() && i < name.size() && name[i++] == 't' &&
                  digits() && name.compare(i, std::string::npos, "d0p0") == 0;
        if (ok)
            names.push_back(name.substr(0, name.size() - 4));
    }
    return names;
}

// Reads the whole of standard input when it is no terminal.
std::optional<std::string> read_input(std::string& failure)
{
    if (host::current().stdin_is_terminal())
        return std::nullopt;
    std::string text;
    for (int c; (c = input_char()) != EOF;) {
        if (text.size() >= max_input) {
            failure = "standard input is longer than 64 MiB";
            return std::nullopt;
        }
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// A text of the capture's own with the pseudonyms in place of the values.
std::string pseudonymised(const std::string& text, const redaction& pseudonyms)
{
    return pseudonyms.apply ? pseudonyms.apply(text) : text;
}

// The first line (from 1) where two texts differ.
std::size_t first_difference(const std::string& a, const std::string& b)
{
    std::size_t line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n')
            ++line;
    return line;
}

// What a replayed run printed otherwise than the run on the host; empty when
// the same.
std::string replay_difference(const pass& live, const pass& again, const redaction* pseudonyms)
{
    std::string out = live.said.out, err = live.said.err;
    if (pseudonyms != nullptr && pseudonyms->apply) {
        out = pseudonyms->apply(out);
        err = pseudonyms->apply(err);
    }
    std::string what;
    if (again.said.out != out)
        what = "standard output differs from line " + std::to_string(first_difference(out, again.said.out));
    else if (again.said.err != err)
        what = "standard error differs from line " + std::to_string(first_difference(err, again.said.err));
    else if (again.status != live.status)
        what = "status " + std::to_string(again.status) + " instead of " + std::to_string(live.status);
    return what.empty() ? what : joined(live.args) + ": " + what;
}

// Every run again on the written image (its pages kept from this machine by a
// recording host around it); the lines of those that print otherwise.
std::vector<std::string> check_replay(const std::vector<pass>& passes, const pass_context& context,
                                      std::time_t clock, const redaction* pseudonyms)
{
    std::vector<std::string> differences;
    for (const pass& live : passes) {
        auto image = std::make_unique<host::RecordingHost>(std::make_unique<host::ImageHost>(context.request.dir),
                                                           clock);
        image->pass_adapters_through();
        auto before = host::install(std::move(image));
        pass again{live.args, {}, 0};
        run_pass(again, context);
        host::install(std::move(before));
        std::string what = replay_difference(live, again, pseudonyms);
        if (!what.empty())
            differences.push_back(what);
    }
    return differences;
}

std::string utc_text(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

struct capture_facts {
    std::string host_kind;
    std::time_t clock = 0;
    std::size_t runs = 0;
    std::vector<std::string> disks;
    std::optional<std::string> input;
    std::vector<std::string> unsaid;
    std::vector<std::string> differences;
    std::vector<std::string> kinds;  // what the pseudonyms replaced
};

// CAPTURE.txt: when and how the image was made, and what it cannot say.
std::string capture_notes(const capture_request& request, const capture_facts& facts)
{
    std::string t = "vesk host capture\n\n";
    t += "made:    " + utc_text(facts.clock) + " by vesk " + request.version + "\n";
    t += "command: " + joined([&] {
        words w{"--capture", request.dir};
        if (request.redact)
            w.push_back("--redact");
        w.insert(w.end(), request.extra.begin(), request.extra.end());
        return w;
    }()) + "\n";
    t += "host:    " + facts.host_kind + "\n";
    t += "runs:    " + std::to_string(facts.runs) + ", each made again on this image\n";
    t += "disks:   " + std::to_string(facts.disks.size());
    for (const std::string& d : facts.disks)
        t += " " + d;
    t += "\n";
    bool input = facts.input && !facts.input->empty();
    t += "input:   " +
         (input ? std::to_string(facts.input->size()) + " bytes of standard input, in CAPTURE.stdin"
                : std::string("none")) +
         "\n";
    if (request.redact) {
        t += "redacted:";
        for (const std::string& k : facts.kinds)
            t += " " + k + ";";
        if (facts.kinds.empty())
            t += " nothing found to replace";
        t += "\n";
    }
    t += "\nReplay: VESK_ROOT=THIS-DIRECTORY vesk OPTIONS";
    t += input ? " < CAPTURE.stdin\n" : "\n";
    t += "\nAnswers of the host this image cannot say:" + std::string(facts.unsaid.empty() ? " none\n" : "\n");
    for (const std::string& u : facts.unsaid)
        t += "  " + u + "\n";
    t += "\nRuns that print otherwise on this image:" + std::string(facts.differences.empty() ? " none\n" : "\n");
    for (const std::string& d : facts.differences)
        t += "  " + d + "\n";
    return t;
}

// The runs of the capture on the recording host: the standard sets, the
// command line's own, and the disk options for every disk.
std::vector<pass> record_runs(const pass_context& context, capture_facts& facts, host::RecordingHost& recorder)
{
    std::vector<pass> passes;
    auto one = [&](words args) {
        recorder.begin_pass();
        passes.push_back(pass{std::move(args), {}, 0});
        run_pass(passes.back(), context);
    };
    for (words set : capture_sets())
        one(std::move(set));
    if (!context.request.extra.empty())
        one(context.request.extra);
    facts.disks = disk_names();
    bool progress = host::stderr_is_terminal();
    for (std::size_t i = 0; i < facts.disks.size(); ++i) {
        for (const std::string& option : capture_disk_options())
            one({option, facts.disks[i]});
        if (progress)
            err_printf("vesk: capture: %s (%zu of %zu)\n", shown(facts.disks[i]).c_str(), i + 1,
                       facts.disks.size());
    }
    return passes;
}

// The image of the recording, with its standard input and (when asked)
// pseudonyms; written into the directory.
std::optional<std::string> write_recording(const capture_request& request, capture_facts& facts,
                                           const host::RecordingHost& recorder, std::optional<redaction>& pseudonyms,
                                           host::image_tree& image)
{
    image = recorder.image(facts.unsaid);
    if (facts.input && !facts.input->empty())
        image["CAPTURE.stdin"] = host::image_entry{host::image_entry::kind::file, *facts.input, false};
    if (request.redact) {
        pseudonyms = host::redact(image);
        facts.kinds = pseudonyms->kinds;
        image = std::move(pseudonyms->image);
        for (std::string& u : facts.unsaid)
            u = pseudonymised(u, *pseudonyms);
    }
    return host::write_image(request.dir, image);
}

// A capture that could not be written leaves nothing of itself: what it
// wrote goes, and the directory when the capture made it.
int failed_write(const capture_request& request, const std::string& why, const host::image_tree& written, bool made)
{
    host::remove_image(request.dir, written);
    if (made)
        ::rmdir(request.dir.c_str());
    err_printf("vesk: cannot capture into %s: %s\n", shown(request.dir).c_str(), shown(why).c_str());
    return 1;
}

}  // namespace

int capture_host(const capture_request& request)
{
    // Standard input first: one that is too long makes nothing.
    capture_facts facts;
    std::string failure;
    facts.input = read_input(failure);
    if (!failure.empty()) {
        err_printf("vesk: cannot capture: %s\n", failure.c_str());
        return 1;
    }
    bool made = false;
    if (auto failure = host::prepare_image_dir(request.dir, &made)) {
        err_printf("vesk: cannot capture into %s: %s\n", shown(request.dir).c_str(), shown(*failure).c_str());
        return 1;
    }
    facts.host_kind = dynamic_cast<host::ImageHost*>(&host::current()) != nullptr
                          ? "a host image"
                          : "the live host, through this system's own host layer";
    auto owned = std::make_unique<host::RecordingHost>(host::install(nullptr));
    host::RecordingHost& recorder = *owned;
    host::install(std::move(owned));
    facts.clock = recorder.now();
    pass_context context{request, facts.input ? &*facts.input : nullptr};
    std::vector<pass> passes = record_runs(context, facts, recorder);
    facts.runs = passes.size();

    std::optional<redaction> pseudonyms;
    host::image_tree image;
    auto written = write_recording(request, facts, recorder, pseudonyms, image);
    if (!written)
        facts.differences = check_replay(passes, context, facts.clock, pseudonyms ? &*pseudonyms : nullptr);
    // The host of the run again, and a run state of its own for the last lines.
    auto recording = host::install(nullptr);
    host::install(static_cast<host::RecordingHost&>(*recording).release_inner());
    begin_run();
    if (written)
        return failed_write(request, *written, image, made);
    std::string notes = capture_notes(request, facts);
    if (pseudonyms)
        notes = pseudonymised(notes, *pseudonyms);
    host::image_tree top{{"CAPTURE.txt", host::image_entry{host::image_entry::kind::file, notes, false}}};
    if (auto failed = host::write_image(request.dir, top)) {
        image.insert(top.begin(), top.end());
        return failed_write(request, *failed, image, made);
    }
    for (const std::string& u : facts.unsaid)
        err_printf("vesk: capture: %s\n", shown(u).c_str());
    for (const std::string& d : facts.differences)
        err_printf("vesk: capture: does not replay: %s\n", shown(d).c_str());
    out_printf("vesk: host captured into %s: %zu runs, %zu disks%s\n", shown(request.dir).c_str(), facts.runs,
               facts.disks.size(), facts.differences.empty() ? ", each replays the same" : "");
    return 0;
}
