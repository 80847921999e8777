// A set of byte ranges of a file, merged as they are added: which bytes of
// a package are in, however the pieces arrived.
#pragma once
#include <cstdint>
#include <iterator>
#include <map>

namespace base {

class ByteRanges {
 public:
  // Adds [start, end); empty ranges are ignored.
  void Add(uint64_t start, uint64_t end) {
    if (start >= end) return;
    auto it = ranges_.upper_bound(start);
    if (it != ranges_.begin()) {
      auto before = std::prev(it);
      if (before->second >= start) {
        if (before->second >= end) return;
        start = before->first;
        it = before;
      }
    }
    while (it != ranges_.end() && it->first <= end) {
      if (it->second > end) end = it->second;
      bytes_ -= it->second - it->first;
      it = ranges_.erase(it);
    }
    ranges_[start] = end;
    bytes_ += end - start;
  }
  // Whether every byte of [start, end) is in.
  bool Has(uint64_t start, uint64_t end) const {
    if (start >= end) return true;
    auto it = ranges_.upper_bound(start);
    if (it == ranges_.begin()) return false;
    return std::prev(it)->second >= end;
  }
  // The bytes in from the first one without a gap.
  uint64_t Prefix() const {
    auto it = ranges_.find(0);
    return it == ranges_.end() ? 0 : it->second;
  }
  // The first byte of [from, to) that is not in (`to` when all are).
  uint64_t FirstMissing(uint64_t from, uint64_t to) const {
    auto it = ranges_.upper_bound(from);
    if (it != ranges_.begin() && std::prev(it)->second > from) from = std::prev(it)->second;
    return from < to ? from : to;
  }
  // The last byte of [from, to) that is not in, plus one (`from` when all are).
  uint64_t LastMissingEnd(uint64_t from, uint64_t to) const {
    if (from >= to) return from;
    auto it = ranges_.upper_bound(to - 1);
    if (it != ranges_.begin() && std::prev(it)->second >= to && std::prev(it)->first <= to - 1)
      to = std::prev(it)->first;
    return to > from ? to : from;
  }
  uint64_t Bytes() const { return bytes_; }
  size_t Count() const { return ranges_.size(); }
  // Calls f(start, end) for each range, lowest first.
  template <class F>
  void ForEach(F f) const {
    for (const auto& range : ranges_) f(range.first, range.second);
  }
  bool operator==(const ByteRanges& other) const { return ranges_ == other.ranges_; }
  bool operator!=(const ByteRanges& other) const { return !(*this == other); }
  void Clear() {
    ranges_.clear();
    bytes_ = 0;
  }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end, disjoint, not touching
  uint64_t bytes_ = 0;
};

}  // namespace base
