// A host that passes every request on to another host and keeps each answer,
// so that what the program saw can be written as a host image that answers
// the same (a capture).
//
// Nothing is sent to a device that the program did not ask for: what the
// recorder needs beyond the answers themselves (the links and directories
// on the way to a path, whether a file is there) it asks of the inner
// host's names, never of its devices. A request that a device answered
// well before is answered again from the record, so every run of a capture
// sees one answer and a live disk is asked once; a failed one is asked
// again. Requests may come from several threads at once.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "capture/image_tree.h"

namespace host {

struct recording_state;

class RecordingHost : public Host {
public:
    // `clock`, when given, is the time every now() answers; else the inner
    // host's first answer is kept and given for the whole capture.
    explicit RecordingHost(std::unique_ptr<Host> inner, std::optional<std::time_t> clock = std::nullopt);
    // The same around a host that its caller keeps and that outlives this.
    explicit RecordingHost(Host& inner, std::optional<std::time_t> clock = std::nullopt);
    ~RecordingHost() override;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // A new run of the program begins.
    void begin_pass();

    // Adapter ports are passed on as they are, their answers not kept (a
    // host used only to keep the runs' pages off the inner host). Set
    // before any request.
    void pass_adapters_through() { adapters_through_ = true; }

    // The image of everything recorded so far; every answer the image
    // language cannot say adds one line to `unsaid` ("NODE: REQUEST: why").
    image_tree image(std::vector<std::string>& unsaid) const;


    void set_time_limit(unsigned seconds) override;

    VESK_HOST_LAYER_REQUESTS;
    std::unique_ptr<MultipathNode> open_multipath(const std::string& path) override;

private:
    // The device node of a descriptor this host opened; false when none.
    bool node_of(int fd, std::string& node) const;
    // Keeps a snapshot taken (or that none could be) and the lines the
    // host told while taking it.
    void keep_snapshot(const std::optional<std::vector<dev_node>>& nodes, const std::vector<std::string>& lines);
    bool keep_verbatim(const std::string& node);

    std::unique_ptr<Host> owned_;  // the inner host, when this one keeps it
    Host* inner_;
    bool adapters_through_ = false;
    std::shared_ptr<recording_state> state_;  // also held by the streams and nodes handed out
};

}  // namespace host
