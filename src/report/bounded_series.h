// A series in bounded memory: every item up to a capacity of them, then items
// of consecutive ones taken together. When it is full it halves, each pair of
// neighbours merged into one, and from then on an item takes twice as many
// before the next one begins, so that every item but the last holds the same
// number of the items added (PerItem()). The chart's chunks and the summary's
// passes, cliffs and rounds are kept so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ACount: how many of the items added an item holds; AMerge: two consecutive
// items, the earlier first, as one.
template <class T, std::int64_t (*ACount)(const T&), T (*AMerge)(const T&, const T&)>
class TBoundedSeries {
 public:
  // ACapacity: even, so that a full series halves into whole pairs.
  explicit TBoundedSeries(std::size_t ACapacity) : FCapacity(ACapacity < 2 ? 2 : ACapacity / 2 * 2) {}

  void Add(const T& AItem) {
    if (!FItems.empty() && ACount(FItems.back()) < FPerItem) {
      FItems.back() = AMerge(FItems.back(), AItem);
      return;
    }
    if (FItems.size() == FCapacity) {
      for (std::size_t I = 0; I < FCapacity / 2; ++I) FItems[I] = AMerge(FItems[2 * I], FItems[2 * I + 1]);
      FItems.resize(FCapacity / 2);
      FPerItem *= 2;
    }
    FItems.push_back(AItem);
  }
  const std::vector<T>& Items() const { return FItems; }
  // The last item, for a figure that comes after it was added; none when empty.
  T* Last() { return FItems.empty() ? nullptr : &FItems.back(); }
  std::int64_t PerItem() const { return FPerItem; }

 private:
  std::size_t FCapacity;
  std::vector<T> FItems;
  std::int64_t FPerItem = 1;
};
