// The run object and its fresh start.
#include "run.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "wiring.h"

namespace {

// Slot numbers by rule, names as the Kestrel's at the same position until
// the slot assignment replaces them.
void init_table(map_t (&table)[map_bays + 1], bool wren)
{
    // The record past the last bay is not touched here and keeps its default contents as the end
    // record.
    for (int p = 0; p < map_bays; p++) {
        map_t& m = table[p];
        m.phy_map = std::to_string(wren ? wren_slot_number(p) : kestrel_slot_number(p));
        bay_names_t names = kestrel_default_names(p);
        m.nimbrax_map = names.nimbrax_map;
        m.rhat_map = names.rhat_map;
    }
}

}  // namespace

run_state::run_state()
{
    init_table(kestrel_map, false);
    init_table(wren_map, true);
    // JBOD bays are numbered by the Kestrel rule.
    init_table(jbod_map, false);
    for (pci_hba_t& row : pci_hba_list) {
        row.jb = jb;
        row.jbod_map = jbod_map;
    }
}

// A run that ends before the list is made leaves a null pointer, which delete accepts.
run_state::~run_state() { delete all_devices; }

std::size_t run_state::next_part_slot()
{
    // The counter sits outside the run object because part<T>() keeps its slot number in a static
    // across begin_run(); restarting it could give two types one slot. It is atomic since threads
    // can ask for different types at once, before parts_lock_ is taken.
    static std::atomic<std::size_t> slots = 0;
    return slots++;
}

run_state the_run;

void begin_run()
{
    // The same object again, so the names bound to its members stay valid.
    the_run.~run_state();
    // References obtained from run_part() die with the old parts and must be fetched again.
    new (&the_run) run_state();
}

void stop_run(int status) { throw run_stop{status}; }

// No lock is taken, so disks asked side by side have to be reported from one thread.
void report_disk(disk_facts facts) { the_run.disks.push_back(std::move(facts)); }

const disk_records& reported_disks() { return the_run.disks; }

void out_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    the_run.sink.vout(format, args);
    va_end(args);
}

void err_printf(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    the_run.sink.verr(format, args);
    va_end(args);
}

void out_text(std::string_view text) { the_run.sink.out(text); }

void err_text(std::string_view text) { the_run.sink.err(text); }

void out_flush() { the_run.sink.flush_out(); }

int input_char() { return the_run.sink.input_char(); }

void err_perror(const char* what)
{
    // Copied first, before the sink's own calls can change errno.
    std::string message = std::strerror(errno);
    the_run.sink.err(what != nullptr && *what != '\0' ? std::string(what) + ": " + message + "\n" : message + "\n");
}

std::string shown(std::string_view text) { return the_run.sink.shown(text); }

std::string shown_line(std::string_view line) { return the_run.sink.shown_line(line); }

bool output_is_terminal() { return the_run.sink.terminal(); }

void set_output_is_terminal(std::optional<bool> terminal) { the_run.sink.set_terminal(terminal); }
