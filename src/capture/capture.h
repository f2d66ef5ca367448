// vesk --capture DIR [--redact] [OPTIONS]: the host as a host image. The
// program runs once for every option set (each option alone, the usual
// pairs, every disk for -e, -E and -t, and OPTIONS when given) on a host that
// keeps every answer; the answers are written into DIR as an image, and
// every run is made again on the image to prove it prints the same. The
// runs of a disk option for every disk are made together, the host
// discovered once for all of them, so the capture's cost grows with the
// disks as one run's does.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace host {
class Host;
}

struct capture_request {
    std::string dir;                 // where the image goes
    bool redact = false;             // identifying values replaced
    std::vector<std::string> extra;  // the other words of the command line
    unsigned jobs = 64;              // --jobs and --timeout of the command line
    unsigned timeout = 30;
    std::string version;             // the program's version
    // The standard input every run reads, read once; none when it is a
    // terminal.
    std::optional<std::string> input;
    // The runs, as the driver makes them: one command line on a host, and
    // one command line for every disk (the disk's name its last word).
    int (*run)(const std::vector<std::string>& words, host::Host* on, diverted_output* output,
               const std::string* input) = nullptr;
    std::vector<int> (*run_for_disks)(const std::vector<std::string>& words, const std::vector<std::string>& disks,
                                      host::Host& on, std::vector<diverted_output>& outputs,
                                      const std::string* input, const std::function<void(std::size_t)>& done) =
        nullptr;
};

// The whole of the run's standard input when it is no terminal; none, and
// `failure` saying why, when it is longer than a capture keeps.
std::optional<std::string> read_capture_input(std::string& failure);

// The capture of the host `on`; its own lines go to `output` (null: the
// process's streams). The exit status.
int capture_host(const capture_request& request, host::Host& on, diverted_output* output);
