// Writing an adapter model: the exchanges of request and answer an adapter
// port had, and the model lines drafted from them (adapter_model_lines.cpp),
// which make the adapter of adapter_model.h answer the same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/image/adapter_model.h"

namespace host::recorded {

using Bytes = std::vector<unsigned char>;

// The largest request message and the largest reply or data buffer that
// are kept; a request with more is passed on and only noted.
constexpr std::size_t MAX_REQUEST = 1024;
constexpr std::size_t MAX_BUFFER = std::size_t(256) << 10;

enum class Kind : unsigned char { pass_through, register_access, property };

// One request and what the port did with it. The buffers are kept as the
// caller handed them in (`before`) and as the port left them (`after`).
struct Exchange {
    Kind kind = Kind::pass_through;
    // Pass-through: the sizes and direction of the driver record; property:
    // `data_size` is the value buffer's length.
    std::uint32_t request_size = 0, reply_size = 0, data_size = 0, direction = 0, data_out_size = 0;
    // Pass-through: the message; register access: the 12-byte record as
    // handed in; property: the name.
    Bytes request;
    // Pass-through: the reply buffer; register access: the record as
    // returned; property: the record's bytes 16-27 as returned (the sizes).
    Bytes reply_before, reply_after;
    // The data-in buffer (pass-through) or the value buffer (property).
    Bytes data_before, data_after;
    bool ok = false;  // the driver completed the request

    // The request side (what an answer from the record must match), and
    // the whole exchange.
    std::string input() const;
    // The answer side is the same as that of `other`.
    bool same_answer(const Exchange& other) const
    {
        return ok == other.ok && reply_after == other.reply_after && data_after == other.data_after;
    }
    // The message as the adapter reads it: at most 64 bytes, zeros after.
    std::array<unsigned char, 64> message() const;
    unsigned char function() const { return message()[3]; }
    bool data_in() const { return direction == 1 || direction == 3; }
};

// How a request is named in the lines of what a model cannot say.
std::string describe(const Exchange& x);

// The requests of one opening of the node within one run, in order.
struct Segment {
    unsigned opening = 0, pass = 0;
    std::vector<std::uint32_t> order;  // indexes into the distinct exchanges
};

// What a port did: each distinct exchange once, and the order in which
// each opening of its node asked them, run by run.
struct PortRecord {
    std::vector<Exchange> exchanges;
    std::vector<Segment> segments;
};

// The lines of what a model cannot say: one for each request, the first
// reason found. Differences of one kind that many requests share (bytes no
// field names) are one line, which counts the others.
struct Notes {
    std::set<std::string> seen;
    std::vector<std::pair<std::string, unsigned>> lines;  // the line, the requests alike
    std::map<std::string, std::size_t> kinds;            // the line of each kind
    void add(const std::string& request, const std::string& why);
    void add(const Exchange& x, const std::string& why);
    // A note of the kind `kind`: the first of a kind is a line, the others
    // add to its count.
    void alike(const std::string& kind, const Exchange& x, const std::string& why);
    std::vector<std::string> text() const;
};

// The lines of the model that answers as the port of `record` did; each
// answer they cannot say is noted.
std::string draft_lines(const PortRecord& record, Notes& notes);

}  // namespace host::recorded
