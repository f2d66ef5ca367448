// The host of a run, chosen from the environment.
#include <cstdlib>
#include <sys/stat.h>

#include "host/host.h"
#include "host/image_host.h"

namespace host {

std::optional<std::string> select_host()
{
    const char* root = std::getenv("VESK_ROOT");
    if (root == nullptr || *root == '\0')
        return std::string("no host interface on this system: set VESK_ROOT to a host image directory");
    struct stat st {};
    if (::stat(root, &st) != 0)
        return std::string("VESK_ROOT ") + root + ": cannot open host image";
    if (!S_ISDIR(st.st_mode))
        return std::string("VESK_ROOT ") + root + ": host image is not a directory";
    install(std::make_unique<ImageHost>(root));
    return std::nullopt;
}

}  // namespace host
