// Grouping items by key. Many items are grouped in parts, the way the right
// index of join/ is built: threads key pieces of the items into lists by
// the high bits of each key's hash, then each part's table is filled from
// its lists alone, small enough to stay in the cache while it fills.
#include "query/key_groups.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "join/join.h"
#include "join/key_table.h"
#include "join/keys.h"
#include "query/count.h"
#include "tasks/tasks.h"

namespace {

// A key as a part's list holds it: a packed key by its code, any other by
// its item, which is keyed again.
struct Listed {
  std::uint64_t code;
  std::uint32_t item;
};

// Marks a listed key that is not packed; a packed code never has it.
constexpr std::uint64_t kUnpacked = ~std::uint64_t{0};

}  // namespace

KeyGroups::KeyGroups(const KeyedItems& items,
                     const std::vector<PositiveCount>& weights,
                     RunPolicy policy) {
  if (items.size() >= kNoGroup) throw std::length_error(kTooManyRows);
  if (items.keyless()) {
    keyless_ = true;
    if (items.size() == 0) return;
    groups_ = 1;
    keyless_items_ = static_cast<std::uint32_t>(items.size());
    if (!weights.empty()) {
      Count sum;
      for (const PositiveCount& w : weights) sum += w.count();
      weights_.push_back(PositiveCount(sum));
    }
    return;
  }
  if (policy.shares_rows(items.size())) {
    build_in_parts(items, weights, policy);
  } else {
    build_alone(items, weights);
  }
  number_groups(!weights.empty(), policy);
}

void KeyGroups::build_alone(const KeyedItems& items,
                            const std::vector<PositiveCount>& weights) {
  parts_.resize(1);
  parts_[0].table = KeyTable(items.size(), 0);
  in_batches(items, 0, items.size(),
             [&](std::size_t i, const Key* key, const KeyScratch& scratch) {
               if (key == nullptr) return;
               enter(parts_[0], *key, scratch,
                     weights.empty() ? nullptr : &weights[i]);
             });
}

// The pieces' lists of a part are entered in piece order, which is item
// order, so that groups are numbered in the order their keys first occur
// within each part, whatever the threads.
void KeyGroups::build_in_parts(const KeyedItems& items,
                               const std::vector<PositiveCount>& weights,
                               RunPolicy policy) {
  part_bits_ = RunPolicy::part_bits(policy.parts());
  const std::size_t parts = std::size_t{1} << part_bits_;
  const std::vector<RowRange> ranges =
      split_rows(items.size(), policy.pieces());
  std::vector<std::vector<std::vector<Listed>>> lists(ranges.size());
  run_tasks(policy.threads, ranges.size(), [&](std::size_t p) {
    std::vector<std::vector<Listed>>& piece = lists[p];
    piece.resize(parts);
    const std::size_t share = (ranges[p].end - ranges[p].begin) / parts;
    for (std::vector<Listed>& list : piece) list.reserve(share + share / 4);
    KeyScratch scratch;
    for (std::size_t i = ranges[p].begin; i < ranges[p].end; ++i) {
      Key key;
      if (!items.key_of(i, key, scratch)) continue;
      piece[part_number(key.hash)].push_back(Listed{
          key.packed ? key.code : kUnpacked, static_cast<std::uint32_t>(i)});
    }
  });
  parts_.resize(parts);
  run_tasks(policy.threads, parts, [&](std::size_t number) {
    std::size_t keys = 0;
    for (const auto& piece : lists) keys += piece[number].size();
    Part& part = parts_[number];
    part.table = KeyTable(keys, 0);
    KeyScratch scratch;
    for (auto& piece : lists) {
      for (const Listed& listed : piece[number]) {
        Key key;
        if (listed.code == kUnpacked) {
          items.key_of(listed.item, key, scratch);
        } else {
          key.code = listed.code;
          key.hash = mix(listed.code);
          key.packed = true;
        }
        enter(part, key, scratch,
              weights.empty() ? nullptr : &weights[listed.item]);
      }
      std::vector<Listed>().swap(piece[number]);
    }
  });
}

// A key encoded into the scratch room is copied before the table keeps a
// view of it; the text of any other key lies in the rows.
void KeyGroups::enter(Part& part, const Key& key, const KeyScratch& scratch,
                      const PositiveCount* weight) {
  const std::size_t i = part.table.find(key);
  KeyTable::Slot& slot = part.table[i];
  if (slot.count == 0) {
    if (!key.packed && key.text.data() == scratch.key.data()) {
      Key kept = key;
      kept.text = keep(part, key.text);
      part.table.store(i, kept);
    } else {
      part.table.store(i, key);
    }
    slot.value = part.groups++;
    ++slot.count;
    if (weight != nullptr) part.weights.push_back(*weight);
    return;
  }
  ++slot.count;
  if (weight != nullptr) {
    PositiveCount& sum = part.weights[slot.value];
    sum = PositiveCount(sum.count() + weight->count());
  }
}

std::string_view KeyGroups::keep(Part& part, std::string_view text) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  if (part.owned.empty() || text.size() > part.owned_size - part.owned_used) {
    part.owned_size = std::max(kBlock, text.size());
    part.owned.emplace_back(new char[part.owned_size]);
    part.owned_used = 0;
  }
  char* at = part.owned.back().get() + part.owned_used;
  std::copy(text.begin(), text.end(), at);
  part.owned_used += text.size();
  return std::string_view(at, text.size());
}

// The groups of each part follow those of the parts before it; each part
// copies the weights of its own into place.
void KeyGroups::number_groups(bool weighted, RunPolicy policy) {
  for (Part& part : parts_) {
    part.first = static_cast<std::uint32_t>(groups_);
    groups_ += part.groups;
  }
  if (!weighted) return;
  weights_.resize(groups_);
  const std::size_t threads = parts_.size() > 1 ? policy.threads : 1;
  run_tasks(threads, parts_.size(), [&](std::size_t number) {
    Part& part = parts_[number];
    std::copy(part.weights.begin(), part.weights.end(),
              weights_.begin() + static_cast<std::ptrdiff_t>(part.first));
    std::vector<PositiveCount>().swap(part.weights);
  });
}
