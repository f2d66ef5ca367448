// The requests that failed while one disk was asked. The probe opens a
// collection around each disk (on whatever thread asks it); a request that
// fails anywhere below it, in the probe, the readers or the SCSI commands,
// is noted with note_failed_request() and lands in that disk's errors.
// Outside a collection a note goes nowhere.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

// One failed request of a disk: what was asked and how it failed.
struct request_error {
    std::string request;  // "open", "INQUIRY", "LOG SENSE page 0x0d", "DKIOCG_PHYGEOM", ...
    std::string error;    // "Input/output error", "no answer in 30 s", ...
    bool operator==(const request_error&) const = default;
};

// Notes a failed request of the disk this thread asks. The same request
// failing the same way again is noted once.
void note_failed_request(const std::string& request, const std::string& error);
// Whether a collection is open on this thread.
bool collecting_request_errors();

// Watches one request: made before it, it tells afterwards whether the
// request ran out of time, and notes its failure with the right reason.
class request_watch {
public:
    explicit request_watch(std::string request);
    // The request got no answer in time.
    bool timed_out() const;
    // Notes the request as failed: "no answer in N s" when it ran out of
    // time, else the text of `err` (an errno value).
    void failed(int err) const;
    // As failed(), with `reason` in place of an errno's text when the
    // request did not run out of time.
    void failed(const std::string& reason) const;

private:
    std::string request_;
    unsigned long before_;
};

// Makes a request of a disk, `ask()`, which fails with a result below 0
// and errno; notes its failure unless the disk merely does not support it
// (ENOTTY, ENOTSUP) or was never opened (EBADF). errno is kept.
template <class F> auto disk_request(const char* request, F&& ask)
{
    if (!collecting_request_errors())
        return ask();
    request_watch watch(request);
    auto result = ask();
    if (result < 0) {
        int err = errno;
        if (watch.timed_out() || (err != ENOTTY && err != ENOTSUP && err != EBADF))
            watch.failed(err);
        errno = err;
    }
    return result;
}

// While it lives, note_failed_request() on this thread adds to `into`.
class request_errors_collection {
public:
    explicit request_errors_collection(std::vector<request_error>& into);
    ~request_errors_collection();
    request_errors_collection(const request_errors_collection&) = delete;
    request_errors_collection& operator=(const request_errors_collection&) = delete;
    // Some request of the collection got no answer in time.
    bool any_timed_out() const;

private:
    std::vector<request_error>* previous_;
    unsigned long before_;
};
