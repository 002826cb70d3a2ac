#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

void RunInPieces(std::size_t AItems, std::size_t APieceItems, unsigned AMaxThreads,
                 const std::function<void(std::size_t AFirst, std::size_t ACount)>& AWork) {
  if (AItems == 0) return;
  APieceItems = std::max<std::size_t>(APieceItems, 1);
  const std::size_t Pieces = (AItems + APieceItems - 1) / APieceItems;
  static const unsigned Hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto Threads = static_cast<unsigned>(std::min<std::size_t>({Hardware, AMaxThreads, Pieces}));
  std::atomic<std::size_t> Next{0};
  auto Work = [&] {
    for (;;) {
      const std::size_t Piece = Next.fetch_add(1, std::memory_order_relaxed);
      if (Piece >= Pieces) return;
      const std::size_t First = Piece * APieceItems;
      AWork(First, std::min(APieceItems, AItems - First));
    }
  };
  std::vector<std::thread> Helpers;
  for (unsigned I = 1; I < Threads; ++I) {
    try {
      Helpers.emplace_back(Work);
    } catch (...) {
      break;
    }
  }
  Work();
  for (auto& Helper : Helpers) Helper.join();
}
