// Standard-input words of the candidate list.
#include <set>

#include "fuzz_common.h"
#include "generic_functions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_host();
    if (size == 0)
        return 0;
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (in == nullptr)
        return 0;
    std::FILE* saved = stdin;
    // The reader takes its words from stdin, so the fuzzed bytes stand in for it; the old stream
    // is put back before `in` is closed, or stdin would point at a closed stream.
    stdin = in;
    devices_list* list = get_stdin_devices(nullptr);
    stdin = saved;
    std::fclose(in);
    std::set<std::string> seen;
    for (devices_list* n = list; n != nullptr; n = n->next) {
        require(n->device.size() <= 1024);
        require(n->device.find_first_of(" \n") == std::string::npos);
        // insert reports false for a name already in the set.
        require(seen.insert(n->device).second);
    }
    free_devices(list);
    return 0;
}
