// Opening an output for writing without waiting: a FIFO that no process
// reads, a lease another process holds or a line waiting for a carrier
// would otherwise hold the host in open() for ever.
#pragma once

#include <sys/stat.h>

#include <string>

namespace hx {

// Opens (creating or truncating) path for writing. Files, character devices
// and pipes a process reads are taken; a disk is never opened, even to be
// refused, as closing it has the system probe it again. Returns 0 with *fd
// open for writes that wait like any others and *st describing it, or an
// errno value: ENXIO for a FIFO nobody reads, ENODEV for a kind not taken.
int OpenOutputFile(const std::string& path, int* fd, struct stat* st);

}  // namespace hx
