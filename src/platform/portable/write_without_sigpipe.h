// write(2) for outputs that may be pipes: when the reader has gone, the write
// fails with EPIPE as it should, but the SIGPIPE that would end the host by
// default is held back and dropped.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace hx {

ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size);

// Writes all of data, through WriteWithoutSigpipe where fd may be a pipe.
// Returns 0, or the errno value of the failure (ENOSPC for a write that
// took nothing).
int WriteAll(int fd, const void* data, size_t size, bool may_be_pipe);

}  // namespace hx
