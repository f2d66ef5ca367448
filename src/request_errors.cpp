/*
 * Failed requests go to a vector that a collection object sets for its own thread and lifetime;
 * outside one they are dropped. A rise in the host's count of unanswered requests tells a timeout
 * from another failure.
 */
#include "request_errors.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/host.h"

namespace {
thread_local std::vector<request_error>* collected = nullptr;
}

void note_failed_request(const std::string& request, const std::string& error)
{
    if (collected == nullptr)
        return;
    request_error e{request, error};
    // An equal entry is kept once, at its first place, so repeated failures do not grow the list.
    if (std::find(collected->begin(), collected->end(), e) == collected->end())
        collected->push_back(std::move(e));
}

bool collecting_request_errors() { return collected != nullptr; }

request_watch::request_watch(std::string request) : request_(std::move(request)), before_(host::no_answers()) {}

bool request_watch::timed_out() const { return host::no_answers() != before_; }

void request_watch::failed(int err) const { failed(std::string(std::strerror(err))); }

void request_watch::failed(const std::string& reason) const
{
    // A timeout replaces the caller's reason; the probe matches the prefix "no answer in " to
    // avoid reporting it twice.
    if (timed_out())
        note_failed_request(request_, "no answer in " + std::to_string(host::last_no_answer_limit()) + " s");
    else
        note_failed_request(request_, reason);
}

request_errors_collection::request_errors_collection(std::vector<request_error>& into)
    : previous_(collected), before_(host::no_answers())
{
    // The earlier target is already saved in previous_, so nested collections must end in reverse
    // order, and `into` must outlive this one.
    collected = &into;
}

request_errors_collection::~request_errors_collection() { collected = previous_; }

bool request_errors_collection::any_timed_out() const { return host::no_answers() != before_; }
