// A host that passes every request on to another host and keeps each answer,
// so that what the program saw can be written as a host image that answers
// the same (a capture).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/image_tree.h"

namespace host {

class RecordingHost : public Host {
public:
    // `clock`, when given, is the time every now() answers; else the inner
    // host's first answer is kept and given for the whole capture.
    explicit RecordingHost(std::unique_ptr<Host> inner, std::optional<std::time_t> clock = std::nullopt);
    ~RecordingHost() override;

    // A new run of the program begins.
    void begin_pass();

    // The image of everything recorded so far; every answer the image
    // language cannot say adds one line to `unsaid` ("NODE: REQUEST: why").
    image_tree image(std::vector<std::string>& unsaid) const;

    // The host passed through (the capture gives it back when done).
    std::unique_ptr<Host> release_inner();

    // ... every Host function, passed through and recorded.

    struct state;

private:
    std::unique_ptr<Host> inner_;
    std::unique_ptr<state> state_;
};

}  // namespace host
