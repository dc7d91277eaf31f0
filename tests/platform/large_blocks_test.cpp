#include "platform/large_blocks.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace skrivo::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LargeBlock, IsAlignedWholeAndWritableWhetherOrNotHugePagesAreGiven) {
  struct Case {
    std::size_t asked;
    std::size_t size;
  };
  const Case cases[] = {
      {0, 0}, {1, 2 * kMiB}, {2 * kMiB, 2 * kMiB}, {2 * kMiB + 1, 4 * kMiB}, {5 * kMiB, 6 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    LargeBlock block(c.asked);
    ASSERT_EQ(block.size(), c.size);
    if (c.size == 0) {
      EXPECT_EQ(block.data(), nullptr);
      continue;
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % LargeBlock::kAlignment, 0u);
    // Every byte is there to be written, at both ends.
    std::memset(block.data(), 'a', block.size());
    EXPECT_EQ(block.data()[0], 'a');
    EXPECT_EQ(block.data()[block.size() - 1], 'a');
  }
}

TEST(LargeBlock, MovingHandsOverTheMemory) {
  LargeBlock first(1);
  char* const data = first.data();
  data[0] = 'x';
  LargeBlock second(std::move(first));
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.data(), data);
  LargeBlock third;
  third = std::move(second);
  EXPECT_EQ(third.data(), data);
  EXPECT_EQ(third.data()[0], 'x');
}

TEST(ReadBlocks, AStandardBlockHandedBackIsTakenAgainAndALargerOneIsNot) {
  // The cache is the process's own: drain it first so that what it holds
  // here is known.
  std::vector<LargeBlock> drained;
  for (std::size_t i = 0; i < kCachedReadBlocks; ++i) drained.push_back(take_read_block(1));

  LargeBlock standard = take_read_block(100);
  EXPECT_EQ(standard.size(), LargeBlock::kAlignment);
  char* const standard_data = standard.data();
  give_back_read_block(std::move(standard));
  LargeBlock again = take_read_block(LargeBlock::kAlignment);
  EXPECT_EQ(again.data(), standard_data);

  // A larger need is never met from the cache, and a larger block is not kept.
  give_back_read_block(std::move(again));
  LargeBlock larger = take_read_block(LargeBlock::kAlignment + 1);
  EXPECT_EQ(larger.size(), 2 * LargeBlock::kAlignment);
  EXPECT_NE(larger.data(), standard_data);
  give_back_read_block(std::move(larger));
  LargeBlock cached = take_read_block(1);
  EXPECT_EQ(cached.data(), standard_data);

  // Past the limit, blocks go back to the system instead of the cache.
  for (LargeBlock& block : drained) give_back_read_block(std::move(block));
  give_back_read_block(std::move(cached));
  std::vector<LargeBlock> taken;
  for (std::size_t i = 0; i < kCachedReadBlocks; ++i) taken.push_back(take_read_block(1));
  for (const LargeBlock& block : taken) EXPECT_NE(block.data(), nullptr);
}

}  // namespace
}  // namespace skrivo::platform
