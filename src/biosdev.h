// The BIOS boot devices: /sbin/biosdev's report, read once per run, and the
// BIOS identifier of a disk from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "line_index.h"

// The output of /sbin/biosdev, read once per run.
struct biosdev_output {
    biosdev_output() = default;
    // The output of these lines, each ended by a line feed.
    explicit biosdev_output(const std::vector<std::string>& lines);
    std::string text;
    // Built from the text by the first lookup (or by prepare(), before
    // disks are looked up side by side); answers every disk's.
    mutable std::optional<line_index> index;
    void prepare() const;
};
// Runs /sbin/biosdev when it is executable; none otherwise.
std::optional<biosdev_output> read_biosdev();
// The BIOS identifier of the disk node `dev` ("/dev/rdsk/..."): the first
// word of the first line of `fp` that holds the disk's physical path (its
// device-tree path without "/devices" and the minor name). None without
// `fp`, for a node that does not resolve or has no minor name, and for a
// disk no line names.
std::optional<std::string> is_biosdev(const biosdev_output* fp, const std::string& dev);
