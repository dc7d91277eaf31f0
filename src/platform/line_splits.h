// src/platform/line_splits.h
//
// Where to cut a file into stretches of whole lines, so that readers on
// several threads share it out without reading any line twice. The cuts are
// found once, on the calling thread, before the readers start: each byte
// is looked at no more than once, and at most 16 KiB after each cut, so a
// file of long lines is not read through to find them, and a file of one
// huge line gives one stretch instead of several readers each going through
// that line. Positioned reads: the file's own position is neither used nor
// moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skrivo::platform {

// The starts of the stretches after the first when the first `size` bytes
// of the open file `fd` are cut into at most `count` stretches of about
// size / count bytes: for k = 1 .. count-1, the first line start at or after
// k * (size / count), a line starting right after a '\n', when it lies
// within 16 KiB of that place (a cut that falls further inside a long line
// is left out, and the stretch before it grows). In increasing order, none
// repeated, none 0 and none at or past `size`, so that no stretch is empty;
// the last stretch runs to the end of the file. A read error or a file
// found shorter than `size` ends the list early (the readers meet the error
// themselves).
std::vector<std::uint64_t> line_split_points(int fd, std::uint64_t size, std::size_t count);

}  // namespace skrivo::platform
