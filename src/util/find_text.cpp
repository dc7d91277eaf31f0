/*
 * Decides whether one byte string contains another by first testing two bytes. contains_text
 * handles the short cases itself. It then hands the possible starting places to an AVX2 or SSE2
 * scanner, chosen once at static initialization by kHasAvx2. Each scanner compares the first and
 * last byte at every place, in blocks of 32 or 16 places. It runs memcmp on the middle bytes only
 * where both match, and leaves the tail shorter than a block to contains_from.
 */
#include "util/find_text.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace skrivo {
namespace {

// The places [from, places) one at a time.
bool contains_from(const char* s, std::size_t from, std::size_t places, std::string_view part) {
  // Assumes k >= 2, which contains_text ensures: the first and last byte are tested before memcmp
  // covers the k-2 bytes between them.
  const std::size_t k = part.size();
  for (std::size_t i = from; i < places; ++i) {
    if (s[i] == part[0] && s[i + k - 1] == part[k - 1] &&
        std::memcmp(s + i + 1, part.data() + 1, k - 2) == 0) {
      return true;
    }
  }
  return false;
}

bool contains_sse2(const char* s, std::size_t places, std::string_view part) {
  const std::size_t k = part.size();
  const __m128i first = _mm_set1_epi8(part[0]);
  const __m128i last = _mm_set1_epi8(part[k - 1]);
  std::size_t i = 0;
  for (; i + 16 <= places; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
    // Bit j of the mask is set when place i+j matches on both its first and last byte; for part
    // "ab" in "xaby", a[1] is 'a' and b[1] is s[2], 'b', so bit 1 is set.
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, part.data() + 1, k - 2) == 0) return true;
      // Clears the lowest set bit so the next candidate in the block is tried.
      mask &= mask - 1;
    }
  }
  return contains_from(s, i, places, part);
}

__attribute__((target("avx2"))) bool contains_avx2(const char* s, std::size_t places,
                                                   std::string_view part) {
  const std::size_t k = part.size();
  const __m256i first = _mm256_set1_epi8(part[0]);
  const __m256i last = _mm256_set1_epi8(part[k - 1]);
  std::size_t i = 0;
  for (; i + 32 <= places; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit + 1, part.data() + 1, k - 2) == 0) return true;
      mask &= mask - 1;
    }
  }
  return contains_from(s, i, places, part);
}

// Read while static objects are made, possibly before the compiler's own
// feature probe has run: hence the explicit one first.
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

bool contains_text(std::string_view text, std::string_view part) {
  const std::size_t k = part.size();
  const std::size_t n = text.size();
  // An empty part is found everywhere. A one-byte part goes to memchr, because the scanners
  // compare k-2 middle bytes and so need k >= 2.
  if (k == 0) return true;
  if (n < k) return false;
  if (k == 1) return std::memchr(text.data(), part[0], n) != nullptr;
  // Places 0..n-k may start the part.
  const std::size_t places = n - k + 1;
  return kHasAvx2 ? contains_avx2(text.data(), places, part)
                  : contains_sse2(text.data(), places, part);
}

}  // namespace skrivo
