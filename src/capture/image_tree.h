// A host image held in memory: every entry of the image by its host path,
// made by the capture of a host and written out as one directory (the
// format the image host reads).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace host {

struct image_entry {
    enum class kind { directory, file, link };
    kind what = kind::file;
    std::string content;      // a file's bytes; a link's target
    bool executable = false;  // a file's execute bit for its owner
    bool writable = true;     // a directory's write bits (0755, else 0555)
};

// Keyed by the host path without its leading "/" ("dev/rdsk/c1t0d0p0",
// "etc/path_to_inst"). A directory an entry lies in need not be an entry of
// its own.
using image_tree = std::map<std::string, image_entry>;

// Writes `tree` into the directory `dir` of this machine, which exists and
// is empty: every directory, file and link created exclusively, no link
// followed on the way (files 0644, or 0755 with the execute bit;
// directories 0755, or 0555 when not writable, set once all is written). An empty optional when all was written, else why not
// ("PATH: REASON"; a link or a file found where a directory or entry was to
// be made is named so); what was written before the failure stays.
std::optional<std::string> write_image(const std::string& dir, const image_tree& tree);

// Removes from `dir` what write_image wrote of `tree` (after a failure):
// each entry and each directory made on the way, no link followed, a
// directory only when it is empty.
void remove_image(const std::string& dir, const image_tree& tree);

// The tree of the image directory `dir` of this machine (tests, and images
// made by hand): directories, regular files and links as they are; other
// kinds are left out. Empty optional when `dir` is not a directory.
std::optional<image_tree> read_image(const std::string& dir);

// Makes `dir` the empty directory a capture is written into: created when
// it does not exist (its parent must), accepted when it is an empty
// directory that is no link. Empty optional when it is ready, else why not
// ("the directory is not empty", "it is a symbolic link", a system error);
// `made` tells whether it was created.
std::optional<std::string> prepare_image_dir(const std::string& dir, bool* made = nullptr);

}  // namespace host
