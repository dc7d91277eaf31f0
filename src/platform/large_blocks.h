// src/platform/large_blocks.h
//
// Large blocks of memory taken from the system directly, for buffers that
// are large and long-lived (the blocks a file is read through). A block lies
// on a 2 MiB boundary, its size a whole number of 2 MiB, and the system is
// asked to back it with huge pages: where it does, the first touch of each
// 2 MiB costs one page fault instead of 512, which on a virtual machine is
// most of what filling a fresh buffer costs. Where it does not (huge pages
// off, or none to be had), the block is ordinary memory and works the same.
//
// Read blocks: a process-wide cache of a few blocks of the standard size, so
// that one reader after another (the stretches of a file, the files of a
// session, one parse after the next) reads into memory already in place
// instead of faulting in a new buffer each time. Safe from any thread.
#pragma once

#include <cstddef>

namespace skrivo::platform {

class LargeBlock {
 public:
  static constexpr std::size_t kAlignment = std::size_t{2} << 20;

  LargeBlock() = default;
  // At least `bytes` (rounded up to a whole number of kAlignment); none for
  // 0. Throws std::bad_alloc when the system refuses the memory.
  explicit LargeBlock(std::size_t bytes);
  LargeBlock(LargeBlock&& other) noexcept;
  LargeBlock& operator=(LargeBlock&& other) noexcept;
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;
  ~LargeBlock();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release();

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// A block of at least `bytes`: a cached one when one is large enough, else
// a new one. Throws std::bad_alloc as LargeBlock does.
LargeBlock take_read_block(std::size_t bytes);
// Hands a block back: the cache keeps up to kCachedReadBlocks blocks of
// kAlignment bytes (the larger ones a long line needed go back to the
// system, as do those past the limit).
constexpr std::size_t kCachedReadBlocks = 8;
void give_back_read_block(LargeBlock block);
// Hands the cached blocks back to the system, for when no reading is near
// (a session was closed).
void release_read_blocks();

}  // namespace skrivo::platform
