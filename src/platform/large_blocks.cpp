// src/platform/large_blocks.cpp
#include "platform/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace skrivo::platform {

LargeBlock::LargeBlock(std::size_t bytes) {
  if (bytes == 0) return;
  if (bytes > SIZE_MAX - 2 * kAlignment) throw std::bad_alloc();
  const std::size_t size = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  // Mapped with room to spare, then cut down to the aligned part.
  const std::size_t mapped = size + kAlignment;
  void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(at);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  char* const aligned = start + ((kAlignment - address % kAlignment) % kAlignment);
  if (aligned > start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  char* const tail = aligned + size;
  if (tail < start + mapped) ::munmap(tail, static_cast<std::size_t>(start + mapped - tail));
  data_ = aligned;
  size_ = size;
  // Refused where huge pages are off or not built in: the block stays usable.
  ::madvise(data_, size_, MADV_HUGEPAGE);
}

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

LargeBlock::~LargeBlock() { release(); }

void LargeBlock::release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

namespace {

// The cached read blocks, each of LargeBlock::kAlignment bytes.
struct ReadBlockCache {
  std::mutex mutex;
  std::vector<LargeBlock> blocks;
};

ReadBlockCache& read_block_cache() {
  // Never destroyed: readers on other threads may hand blocks back while
  // the process exits.
  static ReadBlockCache* const cache = new ReadBlockCache;
  return *cache;
}

}  // namespace

LargeBlock take_read_block(std::size_t bytes) {
  if (bytes <= LargeBlock::kAlignment) {
    ReadBlockCache& cache = read_block_cache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.blocks.empty()) {
      LargeBlock block = std::move(cache.blocks.back());
      cache.blocks.pop_back();
      return block;
    }
  }
  return LargeBlock(bytes == 0 ? 1 : bytes);
}

void give_back_read_block(LargeBlock block) {
  if (block.size() != LargeBlock::kAlignment) return;
  ReadBlockCache& cache = read_block_cache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.blocks.size() < kCachedReadBlocks) {
    cache.blocks.push_back(std::move(block));
  }
}

void release_read_blocks() {
  std::vector<LargeBlock> released;  // unmapped after the lock is let go
  ReadBlockCache& cache = read_block_cache();
  const std::lock_guard<std::mutex> lock(cache.mutex);
  released.swap(cache.blocks);
}

}  // namespace skrivo::platform
