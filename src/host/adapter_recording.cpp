/*
 * Records nothing: record_adapter hands the given adapter back unwrapped and leaves the answers
 * object unused, begin_pass does nothing, and model_text returns empty text.
 */
#include "host/adapter_recording.h"

namespace host {

struct adapter_answers::state {};

adapter_answers::adapter_answers() : kept(std::make_unique<state>()) {}
adapter_answers::~adapter_answers() = default;

void adapter_answers::begin_pass() {}

std::string adapter_answers::model_text(const std::string&, std::vector<std::string>&) const { return {}; }

std::unique_ptr<AdapterPort> record_adapter(std::unique_ptr<AdapterPort> inner, std::shared_ptr<adapter_answers>)
{
    return inner;
}

}  // namespace host
