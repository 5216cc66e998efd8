// Turns the fragmented MP4 the muxer writes (crash-safe while recording)
// into a regular one at a clean finish: one movie box with complete sample
// tables, appended at the end, and the early movie box and every fragment
// header turned into free space. No media data moves, so the cost grows
// with the number of samples, not with the bytes.
#pragma once

namespace hx::mp4 {

// Works on the file open for reading and writing at fd. Returns 0, or the
// errno value of the failure (EINVAL for a file it does not understand).
// Every step leaves a file that decodes to the same pictures and sound: the
// new index is complete before anything points readers at it, so a process
// that dies part-way leaves a file that plays, and that starts with the
// file type box it started with and shows its media data at the top level,
// as tools that tell files by their boxes need.
int MakeRegular(int fd);

}  // namespace hx::mp4
