// The controller table of the 48-bay servers and the device-tree filter
// that finds controllers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run.h"

// Replaces hba_list by the controller paths of a listing's lines (the text
// from "/devices" on), with the trace; returns the rows stored.
int set_hba_list(const std::vector<std::string>& lines);
// The controller paths of a listing's lines (the text from "/devices" on),
// at most `max` of them, with the trace of the controller searches.
std::vector<std::string> node_paths(const std::vector<std::string>& lines, std::size_t max);
// Rows of hba_list in use.
int hba_count();

// The lines of a `find /devices -print` listing that end in the node name
// `node` and hold both identities `pci` and `cntl`, in byte order.
std::vector<std::string> node_lines(const std::vector<std::string>& listing, const std::string& node,
                                    const std::string& pci, const std::string& cntl);

// The controller name cN of a disk name cNtK...; none for a name without that form.
std::optional<std::string> controller_name(const std::string& device);
