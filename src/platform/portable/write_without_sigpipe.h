// write(2) for outputs that may be pipes: when the reader has gone, the write
// fails with EPIPE as it should, but the SIGPIPE that would end the host by
// default is held back and dropped.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace hx {

ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size);

}  // namespace hx
