// The byte classes that the chunk scanner looks up.
#include "scan/chunks.h"

#include "utils.h"

namespace {

ByteClasses classify_bytes() {
  ByteClasses classes{};
  for (int c = 0; c < 256; ++c) {
    classes.space[c] = is_space(c);
    classes.value[c] = is_value_char(c);
  }
  return classes;
}

}  // namespace

const ByteClasses kByteClasses = classify_bytes();
