#ifndef NATJOIN_SCAN_CHUNKS_H_
#define NATJOIN_SCAN_CHUNKS_H_

// Stage 1 of reading rows: which bytes of a chunk of 64 end a value or a
// line, as one bit a byte. SSE2 does 16 bytes a step where the processor
// has it; the portable loop beside it gives the same bits everywhere else
// and for the short chunk at the end of the text.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// What each byte is to the data-line scanner, looked up rather than
// worked out, since every byte of the rows passes through here.
struct ByteClasses {
  bool space[256];
  bool value[256];
};

// Set before main runs, so that a look-up needs no check that it is.
extern const ByteClasses kByteClasses;

inline bool is_space_byte(char c) {
  return kByteClasses.space[static_cast<unsigned char>(c)];
}

inline bool is_value_byte(char c) {
  return kByteClasses.value[static_cast<unsigned char>(c)];
}

// Rows are scanned a chunk of this many bytes at a time, one bit a byte.
constexpr std::size_t kChunkBytes = 64;

#if defined(__SSE2__)
// Marks the bytes of `x` from `lo` to `hi`. Moved so that `lo` lands on the
// smallest signed byte, they are the ones below where `hi` + 1 lands.
inline __m128i bytes_between(__m128i x, char lo, char hi) {
  const __m128i moved =
      _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(moved,
                        _mm_set1_epi8(static_cast<char>(-0x80 + hi - lo + 1)));
}

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The bytes that end a value: all but letters, digits and apostrophes.
struct ValueEnds {
  static bool marks(char c) { return !is_value_byte(c); }
#if defined(__SSE2__)
  // Which of the 16 bytes at `p` are marked, as bits.
  static std::uint32_t marks16(const char* p) {
    const __m128i bytes = load16(p);
    const __m128i digit = bytes_between(bytes, '0', '9');
    // Setting bit 5 makes capitals small and brings no other byte among them.
    const __m128i small = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
    const __m128i letter = bytes_between(small, 'a', 'z');
    const __m128i apostrophe = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\''));
    const __m128i value = _mm_or_si128(_mm_or_si128(digit, letter), apostrophe);
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(value)) & 0xFFFF;
  }
#endif
};

struct LineEnds {
  static bool marks(char c) { return c == '\n'; }
#if defined(__SSE2__)
  static std::uint32_t marks16(const char* p) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(load16(p), _mm_set1_epi8('\n'))));
  }
#endif
};

// The bytes of [p, p + size), size at most kChunkBytes, that `Kind` marks, as
// bits: bit i stands for p[i]. A whole chunk goes 16 bytes at a time where
// SSE2 is there.
template <typename Kind>
std::uint64_t marked_bytes(const char* p, std::size_t size) {
#if defined(__SSE2__)
  if (size == kChunkBytes) {
    return std::uint64_t{Kind::marks16(p)} |
           std::uint64_t{Kind::marks16(p + 16)} << 16 |
           std::uint64_t{Kind::marks16(p + 32)} << 32 |
           std::uint64_t{Kind::marks16(p + 48)} << 48;
  }
#endif
  std::uint64_t marked = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (Kind::marks(p[i])) marked |= std::uint64_t{1} << i;
  }
  return marked;
}

// The position of the lowest set bit of `bits`, which is not zero.
inline int lowest_bit(std::uint64_t bits) {
#if defined(__GNUC__)
  return __builtin_ctzll(bits);
#else
  int i = 0;
  while ((bits & 1) == 0) {
    bits >>= 1;
    ++i;
  }
  return i;
#endif
}

#endif  // NATJOIN_SCAN_CHUNKS_H_
