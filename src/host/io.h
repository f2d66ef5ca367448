// Reads and writes of the files and devices a host layer opens, made again
// when a signal interrupts them, so that no caller loops on EINTR itself.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace host {

// One read(2): what it returns once it is not interrupted.
ssize_t read_some(int fd, void* buf, std::size_t count);

// Reads until `count` bytes are in, the end comes or a read fails: the bytes
// read (errno tells a failure that ended it early).
std::size_t read_up_to(int fd, void* buf, std::size_t count);

// Reads `count` bytes at `offset` with pread(2): false with errno when they
// cannot all be read (EIO for the end of the file).
bool pread_all(int fd, void* buf, std::size_t count, off_t offset);

// One write(2): what it returns once it is not interrupted.
ssize_t write_some(int fd, const void* buf, std::size_t count);

// Writes all `count` bytes: false with errno when they cannot be (EIO for a
// write that takes none).
bool write_all(int fd, const void* buf, std::size_t count);

}  // namespace host
