// The kernel's lines of the systemd journal, read with libsystemd, for a
// Linux host whose system log is the journal alone.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace host::linux_host {

// The host keeps a systemd journal: `prefix`/var/log/journal (kept across
// boots) or `prefix`/run/log/journal (this boot only) is a directory.
bool journal_present(const std::string& prefix);

// This program was built with libsystemd and can read a journal.
bool journal_readable();

// The kernel's entries of the journal, oldest first, one line each:
// "<P>Mmm dd hh:mm:ss HOST kernel: MESSAGE", P the entry's priority (of the
// kernel's facility, so 0 to 7), the time local, a line feed in the
// message a blank. Read as the stream is read, the journal opened
// read-only: the live host's (`prefix` empty) or that of the directories
// above. Null with errno when it cannot be opened (ENOTSUP without
// libsystemd).
std::unique_ptr<std::istream> journal_kernel_lines(const std::string& prefix);

}  // namespace host::linux_host
