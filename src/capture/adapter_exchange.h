// What the recorder of an adapter port keeps (adapter_recording.h): every
// distinct exchange of request and answer, and the order in which each
// opening of the node asked them, run by run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Everything kept of one port (the state of adapter_answers).
struct Store {
    mutable std::mutex lock;  // everything below
    unsigned pass = 0;
    unsigned openings = 0;
    std::vector<Exchange> exchanges;                           // each distinct exchange once
    // The distinct exchanges of each request side (input()), by index.
    std::unordered_map<std::string, std::vector<std::uint32_t>> distinct;
    std::unordered_map<std::string, std::uint32_t> answered;  // successes by input()
    std::unordered_set<std::string> failing;                  // inputs that failed once: always asked
    std::vector<Segment> segments;
    std::vector<std::string> unkept;  // requests passed on but not kept: "REQUEST: why"

    // Keeps `x` as the next request of `opening`, whose current segment is
    // `segment` (updated when a run began since); `reusable` marks a
    // success that may answer the same request again, unless that request
    // failed at another time. Under the lock.
    std::uint32_t keep(Exchange x, unsigned opening, std::optional<std::size_t>& segment, bool reusable);
    // Adds a kept exchange to the opening's current segment. Under the lock.
    void follow(std::uint32_t index, unsigned opening, std::optional<std::size_t>& segment);
};

// The model lines of what `s` kept (the lock held); each answer they cannot
// say adds a line "NODE: REQUEST: why" to `unsaid`.
std::string model_lines(const Store& s, const std::string& node, std::vector<std::string>& unsaid);

}  // namespace host::recorded
