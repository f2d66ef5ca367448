// Pseudonyms for what identifies a host in a captured image: serial
// numbers, world-wide names, device-ID serials, the host name, addresses and
// the BIOS serial. The same value gets the same pseudonym everywhere in the
// image (paths, links, models, log lines, command outputs), of the same
// length and kind of characters, so the image still draws the same map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/image_tree.h"

namespace host {

struct redaction {
    image_tree image;                 // the image with every value replaced
    std::vector<std::string> kinds;   // what was replaced, one line a kind ("12 serial numbers")
    // The pairs (original, pseudonym) in text form, the longest first; kept
    // in memory only, so that the capture can check its replay, never
    // written.
    std::vector<std::pair<std::string, std::string>> pairs;
    // What the program printed on the original image, with the pairs
    // applied as they were applied to the image's text: whole values only
    // (a host name as a word, a serial number not inside a longer one), the
    // longest first. What the program prints on the redacted image is that.
    std::function<std::string(std::string_view)> apply;
};

// The pseudonyms are drawn at random for each redaction: nothing of them
// follows from the values they stand for.
redaction redact(const image_tree& image);
// The same with the pseudonyms drawn from `key` (the same key, the same
// pseudonyms: tests).
redaction redact(const image_tree& image, std::uint64_t key);

}  // namespace host
