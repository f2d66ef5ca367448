/*
 * One table describes the command line, and the parsing, the usage text, the option checks and the
 * capture runs are all worked out from it. parse_command_line walks the words without touching the
 * run and records each option with a pointer to its table entry. apply_command_line then carries
 * those records out on the_run and display, and ends the run on a fault, -h or -V. The refusal
 * checks read the counters in the_run, so they must come after that. The capture functions turn
 * the same entries into lists of words and leave the run alone.
 */
#include "options.h"

#include <algorithm>

namespace {

using arg = option_arg;

// An entry of the table, written as its letter or name and what it has.
struct spec {
    option_spec o;
    spec& letter(char c) { return o.letter = c, *this; }
    spec& name(std::string_view n) { return o.name = n, *this; }
    spec& takes(option_arg a) { return o.arg = a, *this; }
    spec& usage(std::string_view text) { return o.usage = text, *this; }
    spec& more(std::string_view text) { return o.more_usage = text, *this; }
    spec& json() { return o.with_json = true, *this; }
    spec& no_metrics() { return o.with_metrics = false, *this; }
    spec& alone() { return o.capture = capture_run::alone, *this; }
    spec& per_disk() { return o.capture = capture_run::per_disk, *this; }
    spec& samples(std::string_view words) { return o.samples = words, *this; }
    spec& partners(std::string_view sets) { return o.partners = sets, *this; }
    spec& own() { return o.capture_own = true, *this; }
    spec& counts(int run_state::*counter) { return o.counter = counter, *this; }
    spec& also(int run_state::*counter) { return o.also = counter, *this; }
    spec& once() { return o.once = true, *this; }
    spec& quiet() { return o.quiet = true, *this; }
    spec& text(std::string run_state::*field) { return o.text = field, *this; }
    // `most` is the highest value number_in lets through, 1024 for --jobs; the lowest is fixed at
    // 1.
    spec& number(unsigned run_state::*field, unsigned most) { return o.number = field, o.most = most, *this; }
    spec& stops(option_stop how) { return o.stop = how, *this; }
    operator option_spec() const { return o; }
};

// The table. A piece of the usage text that ends a line ends in a line
// feed; the first line begins with " Usage: vesk".
const std::vector<option_spec> table = {
    spec().letter('c').usage(" [ -c(olor mode) ]").json().alone().counts(&run_state::cflag),
    spec().letter('s').usage(" [ -s(ummary) ]").alone().partners("-a").counts(&run_state::sflag),
    spec().letter('p').usage(" [ -p(latform) ]\n").no_metrics().alone().counts(&run_state::pflag),
    spec().letter('b').usage(" [ -b(ypass) to print TessarkV2100 map ]\n").alone().counts(&run_state::bflag),
    spec().letter('d').usage(" [ -d(iagnose)]").json().alone().partners("-D").counts(&run_state::dflag),
    // The system log file of the scan; the capture's copy holds it.
    spec().letter('f').takes(arg::word).usage(" [-f { syslog_file } ]\n").json().alone().samples("/var/adm/messages")
        .counts(&run_state::dflag).also(&run_state::fflag).text(&run_state::msg_log),
    spec().letter('m').takes(arg::word).usage(" [ -m { adjacent | cross | front2back | diagonal } Mapping pairs ]\n")
        .alone().samples("adjacent cross front2back diagonal").counts(&run_state::mflag).quiet()
        .text(&run_state::map_type),
    spec().letter('w').takes(arg::word).usage(" [ -w { <pci_disk_device_path> } ]\n").no_metrics().alone()
        .samples("/pci@0,0").counts(&run_state::wflag).text(&run_state::what),
    spec().letter('a').usage(" [ -a (fdisk pArtition type) ]\n").json().alone().counts(&run_state::aflag),
    spec().letter('q').usage(" [ -q (list drive slot number in seQuential list) ]\n").alone().counts(&run_state::qflag)
        .quiet(),
    spec().letter('g').usage(" [ -g (list drive slot number in seQuential list with temperature ) ]\n").alone()
        .counts(&run_state::gflag).quiet(),
    spec().letter('l').usage(" [ -l (List TessarkV2100/V2200 available disk in physical orders) ]\n").alone()
        .counts(&run_state::lflag).once().quiet(),
    spec().letter('r').usage(" [ -r (List SMART data for all disks in drive slot number) ]\n").alone()
        .counts(&run_state::rflag).quiet(),
    spec().letter('R').usage(" [ -R (List SMART data's indivdual id in landscape view for all disks) ]\n").alone()
        .counts(&run_state::Rflag).quiet(),
    spec().letter('e').takes(arg::word).usage(" [ -e <cXtY> (List SMART data for specified disk) ]\n").no_metrics()
        .per_disk().counts(&run_state::eflag).quiet().text(&run_state::what),
    spec().letter('E').takes(arg::word).usage(" [ -E <cXtY> (List raw hex SMART data for specified disk) ]\n")
        .no_metrics().per_disk().counts(&run_state::Eflag).quiet().text(&run_state::what),
    spec().letter('j').usage(" [ -j (List TessarkV2100/V2200 HBA controller numbers and pci nodes) ]\n").no_metrics()
        .alone().counts(&run_state::jflag).quiet(),
    spec().letter('T').usage(" [ -T (List vtoc for all drives for TessarkV2100/V2200 platform) ]\n").alone()
        .counts(&run_state::Tflag).quiet(),
    spec().letter('t').takes(arg::word).usage(" [ -t (List vtoc for specified drives) ]\n")
        .more(" [ -t <cXtY> (-t, -e and -E take cXtY, cXtYdZ, cXtYdZp0, cXtYdZs2 and on Linux sdX) ]\n").no_metrics()
        .per_disk().counts(&run_state::tflag).quiet().text(&run_state::what),
    spec().letter('i').usage(" [ -i (List cXtY, sd# and PCI path) ]\n").no_metrics().alone().partners("-X")
        .counts(&run_state::iflag),
    spec().letter('o').usage(" [ -o (List LSI HBA#, Drive Target# and cXtY) ]\n").no_metrics().alone()
        .counts(&run_state::oflag).quiet(),
    spec().letter('x').usage(" [ -x (Generate vesk_map.html) ]\n").alone().counts(&run_state::xflag),
    spec().letter('n').more(" [ -n (Name the HTML page after the host address and the time) ]\n").alone().partners("-x")
        .counts(&run_state::nflag),
    spec().letter('X').more(" [ -X (Generate vesk_map.html with sortable tables and vesk_table.js) ]\n").alone()
        .counts(&run_state::Xflag).also(&run_state::xflag),
    spec().letter('B').more(" [ -B (List boot devices) ]\n").alone().counts(&run_state::Bflag).quiet(),
    spec().letter('D').more(" [ -D (Detail lines in the warning scan of -d and -f) ]\n").json()
        .counts(&run_state::Dflag),
    spec().letter('I').more(" [ -I (Count LSI HBAs as present when an mpt driver is loaded) ]\n").json().alone()
        .counts(&run_state::Iflag).quiet(),
    spec().letter('K').more(" [ -K (List SMART data for all disks behind LSI HBAs) ]\n").no_metrics().alone()
        .counts(&run_state::Kflag).quiet(),
    spec().letter('O').more(" [ -O (List LSI HBAs) ]\n").no_metrics().alone().counts(&run_state::Oflag).quiet(),
    spec().letter('z').more(" [ -z (Trace what the program does) ]\n").json().alone().partners("-x|-o|-O|-K|-i|-d|-T")
        .counts(&run_state::vflag).also(&run_state::verbose),
    spec().letter('h').name("help").more(" [ -h | --help (Print this usage text) ]\n").json().stops(option_stop::usage),
    spec().letter('V').name("version").more(" [ -V | --version (Print the version) ]\n").json()
        .stops(option_stop::version),
    spec().name("json")
        .more(" [ --json (Write one JSON document; only -a -c -d -D -f -I -z --metrics --jobs --timeout go "
              "with it) ]\n")
        .json().alone().partners("-d -I").counts(&run_state::json_flag),
    // A capture writes no metrics file.
    spec().name("metrics").takes(arg::name)
        .more(" [ --metrics FILE (Also write the metrics for the node exporter's textfile collector) ]\n").json()
        .text(&run_state::metrics_path),
    spec().name("jobs").takes(arg::number).more(" [ --jobs N (Ask N disks at once, default 64) ]\n").json().own()
        .number(&run_state::jobs, 1024),
    spec().name("timeout").takes(arg::number)
        .more(" [ --timeout SECONDS (Wait at most SECONDS for a disk to answer one request, default 30) ]\n").json()
        .own().number(&run_state::timeout, 3600),
    spec().name("capture").takes(arg::directory)
        .more(" [ --capture DIR (Copy this host into DIR as a host image that replays its output) ]\n").json().own()
        .text(&run_state::capture_dir),
    spec().name("redact").more(" [ --redact (With --capture: serials, names and addresses replaced by pseudonyms) ]\n")
        .json().own().counts(&run_state::redact_flag),
};

// Entries that have only a long name carry letter 0 and are passed over, so a zero character
// matches none of them. The pointer stays valid because the table is const and never grows, which
// lets given_option keep it.
const option_spec* by_letter(char c)
{
    auto it = std::find_if(table.begin(), table.end(), [c](const option_spec& o) { return o.letter != 0 && o.letter == c; });
    return it == table.end() ? nullptr : &*it;
}

// The name must match whole, so "--job" does not find --jobs. Entries without a name are passed
// over, since "--=x" asks for an empty name and would otherwise get the first entry that has only
// a letter.
const option_spec* by_name(std::string_view name)
{
    auto it = std::find_if(table.begin(), table.end(),
                           [name](const option_spec& o) { return !o.name.empty() && o.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// The words of `text` between `separator`s, empty ones left out.
std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        // With no separator left, find gives npos, and the smaller of it and the size makes the
        // rest of the text the last piece. Without that, end + 1 would wrap to 0 and the loop
        // would start over.
        std::size_t end = std::min(text.find(separator, at), text.size());
        if (end > at)
            out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The number of a number option: digits only, from 1 to `most`.
std::optional<unsigned> number_in(const std::string& text, unsigned most)
{
    unsigned long n = 0;
    std::size_t i = 0;
    // Stopping once n passes `most` keeps a long row of digits from overflowing n. With `most`
    // 1024, "99999" stops at 9999 with a digit unread, while "2000" is read to its end and fails
    // the range test below.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= most; ++i)
        n = n * 10 + unsigned(text[i] - '0');
    if (i == 0 || i != text.size() || n < 1 || n > most)
        return std::nullopt;
    return unsigned(n);
}

// Keeps the word the user typed apart from the fault text, because apply_command_line passes that
// word through shown() before printing it. A fault that is followed by a word ends in a space.
void wrong(command_line& line, std::string fault, std::string word = {})
{
    line.wrong = true;
    line.fault = std::move(fault);
    line.fault_word = std::move(word);
}

// The value of a long option given as "--NAME=VALUE" or "--NAME VALUE";
// false (the line wrong) when there is none or it is not one the option takes.
bool long_value(const std::vector<std::string>& words, std::size_t index, bool inline_value, given_option& g,
                command_line& line)
{
    const option_spec& o = *g.spec;
    std::string name(o.name);
    // The next word is taken as it is, even one that begins with a dash: "--metrics --json" names
    // a file "--json". g.words becomes 2 so that the parser steps over both words.
    if (!inline_value) {
        if (index + 1 >= words.size()) {
            wrong(line, "option requires an argument -- " + name);
            return false;
        }
        g.arg = words[index + 1];
        g.words = 2;
    }
    // An empty number, as in "--jobs=", passes here and is turned down by number_in.
    if (o.arg == arg::name && g.arg.empty()) {
        wrong(line, "option requires an argument -- " + name);
        return false;
    }
    if (o.arg == arg::directory && g.arg.empty()) {
        wrong(line, "the directory name of --" + name + " is empty");
        return false;
    }
    return true;
}

// The long option at words[index]; false when the line ends there.
bool long_option(const std::vector<std::string>& words, std::size_t index, command_line& line)
{
    const std::string& word = words[index];
    // For "--jobs=8" the '=' is at 6, so the name is the 4 characters from 2 on and the value is
    // "8". Only the first '=' splits the word; a later one stays in the value.
    std::size_t eq = word.find('=');
    std::size_t name_end = eq == std::string::npos ? word.size() : eq;
    const option_spec* o = by_name(std::string_view(word).substr(2, name_end - 2));
    // An option without a value refuses even an empty one: "--json=" is reported as unknown.
    if (o == nullptr || (o->arg == arg::none && eq != std::string::npos)) {
        wrong(line, "unknown option ", word);
        return false;
    }
    given_option g{o, {}, index, 1};
    if (o->arg != arg::none) {
        if (eq != std::string::npos)
            g.arg = word.substr(eq + 1);
        if (!long_value(words, index, eq != std::string::npos, g, line))
            return false;
        if (o->arg == arg::number) {
            auto n = number_in(g.arg, o->most);
            if (!n) {
                wrong(line, "--" + std::string(o->name) + " takes a number from 1 to " + std::to_string(o->most) + ": ",
                      g.arg);
                return false;
            }
            g.value = *n;
        }
    }
    // The option is recorded before its stop is looked at, so --help and --version are in `given`
    // too. A false return means either a fault or a stop, told apart by line.wrong and line.stop.
    line.given.push_back(std::move(g));
    line.stop = o->stop;
    return o->stop == option_stop::none;
}

}  // namespace

const std::vector<option_spec>& option_table() { return table; }

// `index` is the current word and `pos` the character within it; pos 1 means that a new word
// starts. In "-sd", s leaves pos at 2 and the same word goes on, then d brings it to 3, the size,
// and the walk moves to the next word. The first fault or stopping option returns at once, so
// later words are not looked at and `end` is not set.
command_line parse_command_line(const std::vector<std::string>& words)
{
    command_line line;
    std::size_t index = 1, pos = 1;
    while (index < words.size()) {
        const std::string& word = words[index];
        if (pos == 1) {
            // An empty word, a lone "-", "--" or a word without a dash ends the options, and `end`
            // is left pointing at it. Long options are also recognised only at pos 1; a dash
            // further on in a cluster is looked up as a letter.
            if (word.size() < 2 || word[0] != '-' || word == "--")
                break;
            if (word[1] == '-') {
                if (!long_option(words, index, line))
                    return line;
                index += line.given.back().words;
                continue;
            }
        }
        char c = word[pos++];
        const option_spec* o = c == ':' ? nullptr : by_letter(c);
        if (o == nullptr) {
            wrong(line, std::string("illegal option -- ") + c);
            return line;
        }
        given_option g{o, {}, index, 1};
        if (o->arg != arg::none) {
            // The rest of the word is the value if there is any: "-ec1t0" and "-e c1t0" both give
            // "c1t0". A letter that takes a value is therefore the last of its cluster, and "-es"
            // asks for the disk "s".
            if (pos < word.size()) {
                g.arg = word.substr(pos);
                index++;
            } else if (index + 1 < words.size()) {
                g.arg = words[index + 1];
                g.words = 2;
                index += 2;
            } else {
                wrong(line, std::string("option requires an argument -- ") + c);
                return line;
            }
            pos = 1;
        } else if (pos == word.size()) {
            index++;
            pos = 1;
        }
        line.given.push_back(std::move(g));
        line.stop = o->stop;
        if (o->stop != option_stop::none)
            return line;
    }
    line.end = index;
    return line;
}

namespace {

// Must be called in the order the options were given, because several share a field and the last
// one wins: "-e c1t0 -t c2t0" raises both eflag and tflag but leaves `what` as "c2t0".
void apply(const given_option& g)
{
    const option_spec& o = *g.spec;
    // A repeated option counts up, so "-ss" makes sflag 2, while one marked once, such as -l,
    // stays at 1.
    if (o.counter)
        the_run.*o.counter = o.once ? 1 : the_run.*o.counter + 1;
    if (o.also)
        the_run.*o.also += 1;
    if (o.text)
        the_run.*o.text = g.arg;
    if (o.number)
        the_run.*o.number = g.value;
    if (o.quiet)
        display = 0;
}

// The usage text; -h ends with 0, a wrong command line with 1.
[[noreturn]] void usage_stop(int status)
{
    out_text(usage_text());
    stop_run(status);
}

// The first option set in the run that `accepts` refuses.
template <typename Accepts> std::optional<char> refused(Accepts&& accepts)
{
    // An option is seen only through its counter, so options that share one must agree on what
    // `accepts` tests: -d and -f both count in dflag, and if one lacked json() the other would be
    // refused as well. The result follows table order, not the order typed.
    for (const option_spec& o : table)
        if (o.letter != 0 && o.counter && !accepts(o) && the_run.*o.counter != 0)
            return o.letter;
    return std::nullopt;
}

}  // namespace

void apply_command_line(const command_line& line, const char* prog)
{
    // Options ahead of a fault or a stop take effect before the run ends.
    for (const given_option& g : line.given)
        apply(g);
    if (line.wrong) {
        err_printf("%s: %s%s\n", prog, line.fault.c_str(), shown(line.fault_word).c_str());
        usage_stop(1);
    }
    if (line.stop == option_stop::usage)
        usage_stop(0);
    if (line.stop == option_stop::version) {
        out_printf("%s\n", version_text);
        stop_run(0);
    }
}

// Goes through the table once for `usage` and again for `more_usage`, so the order of the entries
// is the order of the text. An entry may have a piece in both parts, as -t does.
std::string usage_text()
{
    std::string text = " Usage: vesk";
    for (const option_spec& o : table)
        text += o.usage;
    text += "\n More options:\n";
    for (const option_spec& o : table)
        text += o.more_usage;
    // The long options that take a value.
    std::vector<std::string> valued;
    for (const option_spec& o : table)
        if (o.letter == 0 && o.arg != arg::none)
            valued.push_back("--" + std::string(o.name));
    text += " (";
    for (std::size_t i = 0; i < valued.size(); ++i)
        text += (i == 0 ? "" : i + 1 == valued.size() ? " and " : ", ") + valued[i];
    text += " take their value as the next word or after =)\n\n";
    return text;
}

std::optional<char> json_refused_option()
{
    return refused([](const option_spec& o) { return o.with_json; });
}

// With -p set alone this gives 'p', since no_metrics() clears the flag tested here.
std::optional<char> metrics_refused_option()
{
    return refused([](const option_spec& o) { return o.with_metrics; });
}

std::vector<std::string> capture_extra(const std::vector<std::string>& words, const command_line& line)
{
    // Whole words are marked, which works because the entries with own() have no letter and so
    // never share a word with another option. From {"vesk", "--jobs", "4", "-a"} only "-a" is
    // left: word 0 is skipped and --jobs covers two words.
    std::vector<bool> own(words.size(), false);
    for (const given_option& g : line.given)
        if (g.spec->capture_own)
            for (std::size_t i = g.word; i < g.word + g.words && i < words.size(); ++i)
                own[i] = true;
    std::vector<std::string> extra;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!own[i])
            extra.push_back(words[i]);
    return extra;
}

std::vector<std::vector<std::string>> capture_sets()
{
    // Begins with one set that has no words, the run without options.
    std::vector<std::vector<std::string>> sets{{}};
    for (const option_spec& o : table) {
        if (o.capture != capture_run::alone)
            continue;
        std::string self = o.letter != 0 ? std::string("-") + o.letter : "--" + std::string(o.name);
        // An option that takes a value cannot run bare, so it gets one set for each sample
        // instead: -m gives {-m, adjacent} and three more. A sample cannot contain a space.
        if (o.arg == arg::none)
            sets.push_back({self});
        for (const std::string& sample : split(o.samples, ' '))
            sets.push_back({self, sample});
        // A '|' parts the sets and a space the words within one, so "-d -I" for --json gives the
        // single set {--json, -d, -I}. The option itself goes in without a value, so partners suit
        // only options that take none.
        for (const std::string& partner : split(o.partners, '|')) {
            std::vector<std::string> set{self};
            for (std::string& w : split(partner, ' '))
                set.push_back(std::move(w));
            sets.push_back(std::move(set));
        }
    }
    return sets;
}

// Gives "-e", "-E" and "-t" without the disk name each of them needs. An entry marked per_disk()
// must have a letter, as its long name is not looked at.
std::vector<std::string> capture_disk_options()
{
    std::vector<std::string> letters;
    for (const option_spec& o : table)
        if (o.capture == capture_run::per_disk)
            letters.push_back(std::string("-") + o.letter);
    return letters;
}
