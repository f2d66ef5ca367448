#include "capture/capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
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
#include "output.h"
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

// One run of the capture: its options, what it printed and its status;
// the runs of one disk option for every disk are a batch, made together.
struct pass {
    words args;
    diverted_output said;
    int status = 0;
    std::optional<std::size_t> batch;
};

// The runs of one disk option for every disk: the option, its disks, and
// the first of its passes.
struct disk_batch {
    std::string option;
    std::vector<std::string> disks;
    std::size_t first = 0;
};

// How the runs are made: the time limits of the command line, the standard
// input every run reads, and where the capture's own lines go.
struct pass_context {
    const capture_request& request;
    const std::string* input;  // null when standard input is a terminal
    output_sink& say;
};

// The words every run begins with.
words run_words(const pass_context& context, const words& args)
{
    words all{"vesk", "--jobs", std::to_string(context.request.jobs), "--timeout",
              std::to_string(context.request.timeout)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

void run_pass(pass& p, const pass_context& context, host::Host& on)
{
    p.said = {};
    p.status = context.request.run(run_words(context, p.args), &on, &p.said, context.input);
}

// The runs of a batch on `on`, into passes[b.first...]; `done` after each disk.
void run_batch(const disk_batch& b, std::vector<pass>& passes, const pass_context& context, host::Host& on,
               const std::function<void(std::size_t)>& done = {})
{
    std::vector<diverted_output> said;
    std::vector<int> statuses =
        context.request.run_for_disks(run_words(context, {b.option}), b.disks, on, said, context.input, done);
    for (std::size_t i = 0; i < b.disks.size(); ++i) {
        passes[b.first + i].said = std::move(said[i]);
        passes[b.first + i].status = statuses[i];
    }
}

// The disks as -e, -E and -t name them: cXtY of every "cXtYd0p0" link.
std::vector<std::string> disk_names(host::Host& on)
{
    std::vector<std::string> names;
    auto listed = on.list_dir("/dev/rdsk");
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

}  // namespace

std::optional<std::string> read_capture_input(std::string& failure)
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

namespace {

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
// recording host around it: one for each run, one for each batch); the lines
// of those that print otherwise.
std::vector<std::string> check_replay(const std::vector<pass>& passes, const std::vector<disk_batch>& batches,
                                      const pass_context& context, std::time_t clock, const redaction* pseudonyms)
{
    std::vector<pass> again(passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const pass& live = passes[i];
        if (live.batch && batches[*live.batch].first != i)
            continue;
        host::RecordingHost image(std::make_unique<host::ImageHost>(context.request.dir), clock);
        image.pass_adapters_through();
        if (live.batch) {
            run_batch(batches[*live.batch], again, context, image);
        } else {
            again[i].args = live.args;
            run_pass(again[i], context, image);
        }
    }
    std::vector<std::string> differences;
    for (std::size_t i = 0; i < passes.size(); ++i) {
        std::string what = replay_difference(passes[i], again[i], pseudonyms);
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
// command line's own, and the disk options for every disk, each option's
// runs a batch.
std::vector<pass> record_runs(const pass_context& context, capture_facts& facts, host::RecordingHost& recorder,
                              std::vector<disk_batch>& batches)
{
    std::vector<pass> passes;
    auto one = [&](words args) {
        recorder.begin_pass();
        passes.push_back(pass{std::move(args), {}, 0, std::nullopt});
        run_pass(passes.back(), context, recorder);
    };
    for (words set : capture_sets())
        one(std::move(set));
    if (!context.request.extra.empty())
        one(context.request.extra);
    facts.disks = disk_names(recorder);
    std::vector<std::string> options = capture_disk_options();
    // The disks in turn while the last option's runs are made.
    auto progress = [&](std::size_t i) {
        context.say.err("vesk: capture: " + context.say.shown(facts.disks[i]) + " (" + std::to_string(i + 1) +
                        " of " + std::to_string(facts.disks.size()) + ")\n");
    };
    for (std::size_t k = 0; k < options.size() && !facts.disks.empty(); ++k) {
        disk_batch b{options[k], facts.disks, passes.size()};
        for (const std::string& disk : facts.disks)
            passes.push_back(pass{{options[k], disk}, {}, 0, batches.size()});
        recorder.begin_pass();
        bool last = k + 1 == options.size();
        run_batch(b, passes, context, recorder,
                  last && host::stderr_is_terminal() ? std::function<void(std::size_t)>(progress) : nullptr);
        batches.push_back(std::move(b));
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
int failed_write(const capture_request& request, const std::string& why, const host::image_tree& written, bool made,
                 output_sink& say)
{
    host::remove_image(request.dir, written);
    if (made)
        ::rmdir(request.dir.c_str());
    say.err("vesk: cannot capture into " + say.shown(request.dir) + ": " + say.shown(why) + "\n");
    return say.finish(1);
}

}  // namespace

int capture_host(const capture_request& request, host::Host& on, diverted_output* output)
{
    output_sink say;
    say.send_to(output);
    capture_facts facts;
    facts.input = request.input;
    bool made = false;
    if (auto failure = host::prepare_image_dir(request.dir, &made)) {
        say.err("vesk: cannot capture into " + say.shown(request.dir) + ": " + say.shown(*failure) + "\n");
        return say.finish(1);
    }
    facts.host_kind = dynamic_cast<host::ImageHost*>(&on) != nullptr
                          ? "a host image"
                          : "the live host, through this system's own host layer";
    host::RecordingHost recorder(on);
    facts.clock = recorder.now();
    pass_context context{request, facts.input ? &*facts.input : nullptr, say};
    std::vector<disk_batch> batches;
    std::vector<pass> passes = record_runs(context, facts, recorder, batches);
    facts.runs = passes.size();

    std::optional<redaction> pseudonyms;
    host::image_tree image;
    auto written = write_recording(request, facts, recorder, pseudonyms, image);
    if (written)
        return failed_write(request, *written, image, made, say);
    facts.differences = check_replay(passes, batches, context, facts.clock, pseudonyms ? &*pseudonyms : nullptr);
    std::string notes = capture_notes(request, facts);
    if (pseudonyms)
        notes = pseudonymised(notes, *pseudonyms);
    host::image_tree top{{"CAPTURE.txt", host::image_entry{host::image_entry::kind::file, notes, false}}};
    if (auto failed = host::write_image(request.dir, top)) {
        image.insert(top.begin(), top.end());
        return failed_write(request, *failed, image, made, say);
    }
    for (const std::string& u : facts.unsaid)
        say.err("vesk: capture: " + say.shown(u) + "\n");
    for (const std::string& d : facts.differences)
        say.err("vesk: capture: does not replay: " + say.shown(d) + "\n");
    say.out("vesk: host captured into " + say.shown(request.dir) + ": " + std::to_string(facts.runs) + " runs, " +
            std::to_string(facts.disks.size()) + " disks" +
            (facts.differences.empty() ? ", each replays the same" : "") + "\n");
    return say.finish(0);
}
