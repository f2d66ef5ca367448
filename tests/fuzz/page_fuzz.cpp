// The page writer's treatment of outside text: the character references of
// html_escape and the row anchors. Whole pages on fuzzed hosts are written
// by the program target (-x, -X).
#include "fuzz_common.h"
#include "web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string escaped = html_escape(text);
    // Every markup character is gone; every '&' starts a reference.
    require(escaped.find_first_of("<>\"'") == std::string::npos);
    for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
        std::size_t semi = escaped.find(';', at);
        require(semi != std::string::npos && semi - at <= 6);
    }
    std::string anchor = web_anchor(text);
    require(anchor.size() <= 63);
    return 0;
}
