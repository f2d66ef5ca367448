// vesk --capture DIR [--redact] [OPTIONS]: the host as a host image. The
// program runs once for every option set (each option alone, the usual
// pairs, every disk for -e, -E and -t, and OPTIONS when given) on a host that
// keeps every answer; the answers are written into DIR as an image, and
// every run is made again on the image to prove it prints the same.
#pragma once

#include <string>
#include <vector>

struct capture_request {
    std::string dir;                 // where the image goes
    bool redact = false;             // identifying values replaced
    std::vector<std::string> extra;  // the other words of the command line
    unsigned jobs = 64;              // --jobs and --timeout of the command line
    unsigned timeout = 30;
    std::string version;             // the program's version
    // One run of the program on the installed host (the driver's own).
    int (*run)(int argc, char** argv) = nullptr;
};

// The capture on the host chosen for this run; the run's exit status.
int capture_host(const capture_request& request);
