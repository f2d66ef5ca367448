// The host of a run, chosen from the environment.
#include <cstdlib>
#include <sys/stat.h>

#include "host/host.h"
#include "host/image/image_host.h"
#include "host/linux/linux_host.h"

namespace host {

std::optional<std::string> select_host()
{
    const char* root = std::getenv("VESK_ROOT");
    if (root == nullptr || *root == '\0') {
        // The live Linux host; VESK_LINUX_ROOT puts a tree shaped like its
        // /sys, /dev, /proc and /var/log in their place (tests).
        const char* prefix = std::getenv("VESK_LINUX_ROOT");
        std::string p = prefix != nullptr ? prefix : "";
        while (!p.empty() && p.back() == '/')
            p.pop_back();
        if (!LinuxHost::present(p))
            return std::string("no host interface on this system: set VESK_ROOT to a host image directory");
        if (auto failure = LinuxHost::unreadable(p))
            return failure;
        install(std::make_unique<LinuxHost>(p));
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(root, &st) != 0)
        return std::string("VESK_ROOT ") + root + ": cannot open host image";
    if (!S_ISDIR(st.st_mode))
        return std::string("VESK_ROOT ") + root + ": host image is not a directory";
    install(std::make_unique<ImageHost>(root));
    return std::nullopt;
}

}  // namespace host
