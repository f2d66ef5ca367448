// What the control node of an adapter port answered during a capture, kept
// so that it can be written as the port's model (the adapter lines of a
// host image), beside a port that passes every request on to the real one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// The answers of one adapter port (one control node), gathered over every
// opening of the node. Safe to use from several threads.
class adapter_answers {
public:
    adapter_answers();
    ~adapter_answers();
    adapter_answers(const adapter_answers&) = delete;
    adapter_answers& operator=(const adapter_answers&) = delete;

    // Whether a port of the node was recorded (a node that did not open
    // records nothing, and its model says nothing).
    bool opened() const;

    // A new run of the program begins (requests that ended badly a number
    // of times before they succeeded are counted again from here).
    void begin_pass();

    // The port's model: lines the image host answers as the port answered.
    // Each answer the model language cannot say adds one line to `unsaid`
    // ("NODE: REQUEST: why"), `node` being the control node's host path;
    // the lines are found by replaying every request, run by run and in
    // order, on the adapter the model makes. Replies that differ only in
    // bytes no field of their record names are one line per function, which
    // counts the requests alike.
    std::string model_text(const std::string& node, std::vector<std::string>& unsaid) const;

    struct state;
    std::unique_ptr<state> kept;
};

// A port that passes every request to `inner` and keeps what it answered in
// `into`. A request the adapter completed without fault before, with the
// same request bytes, buffer sizes and buffer contents handed in, is
// answered from what was kept, without asking the adapter again: the caller's
// buffers get what the port wrote then. A request that failed once (the
// driver, or a status in the reply), a register write and one that sends
// data always go to the adapter. Each call to this function is one opening
// of the node; a null `inner` is given back as it is.
std::unique_ptr<AdapterPort> record_adapter(std::unique_ptr<AdapterPort> inner,
                                            std::shared_ptr<adapter_answers> into);

}  // namespace host
