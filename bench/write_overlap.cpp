// The write call's own time with and without a fill of the other buffer
// running beside it, as -maxentropy does: 128 MiB chunks into one file,
// the kinds of chunk taken in a new random order every cycle, so that a
// drift of the machine touches every kind alike.
//
//   write_overlap FOLDER [CYCLES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/page_buffer.h"
#include "base/random.h"
#include "platform/files.h"

namespace {

constexpr std::size_t kChunk = 128u << 20;
// The file is cut back to nothing after this many chunks (3 GiB), outside
// the timing, so that a RAM folder does not fill up.
constexpr int kChunksPerFile = 24;

struct TKind {
  std::string Name;
  int FillThreads;  // -1: a buffer of zero pages, no fill; 0: random data, no fill
  std::vector<double> WriteMs;
  std::vector<double> WaitMs;  // for the fill's end after the write returned
};

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const std::size_t N = AValues.size();
  return N % 2 ? AValues[N / 2] : (AValues[N / 2 - 1] + AValues[N / 2]) / 2;
}

double Mean(const std::vector<double>& AValues) {
  double Sum = 0;
  for (double V : AValues) Sum += V;
  return Sum / static_cast<double>(AValues.size());
}

double Ms(std::chrono::steady_clock::duration ASpan) {
  return std::chrono::duration<double, std::milli>(ASpan).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: write_overlap FOLDER [CYCLES]\n");
    return 2;
  }
  const std::string Path = std::string(argv[1]) + "/write_overlap.bin";
  const int Cycles = argc == 3 ? std::atoi(argv[2]) : 40;
  if (Cycles < 1) {
    std::fprintf(stderr, "write_overlap: CYCLES must be a positive number\n");
    return 2;
  }
  // Pages of zeros that are only read map the system's zero page, as
  // Kelvarin's buffer does without random data.
  TPageBuffer Zeros(kChunk, true);
  TPageBuffer A(kChunk);
  TPageBuffer B(kChunk);
  FillRandom(A.Data(), kChunk);
  FillRandom(B.Data(), kChunk);
  plat::TFileHandle Handle = plat::kNoFile;
  if (int Error = plat::CreateFileAlways(Path, plat::TSharing::shNone, Handle)) {
    std::fprintf(stderr, "write_overlap: cannot create %s (%d)\n", Path.c_str(), Error);
    return 1;
  }
  plat::TFile File(Handle);

  std::vector<TKind> Kinds = {{"zeros, no fill", -1, {}, {}},   {"random, no fill", 0, {}, {}},
                              {"random, fill on 1", 1, {}, {}}, {"random, fill on 2", 2, {}, {}},
                              {"random, fill on 4", 4, {}, {}}, {"random, fill on 8", 8, {}, {}}};
  std::vector<std::size_t> Order(Kinds.size());
  for (std::size_t I = 0; I < Order.size(); ++I) Order[I] = I;
  std::mt19937 Shuffle(1);
  TRandomFill Fill;
  unsigned char* Current = A.Data();
  unsigned char* Next = B.Data();
  int InFile = 0;
  for (int Cycle = 0; Cycle < Cycles; ++Cycle) {
    std::shuffle(Order.begin(), Order.end(), Shuffle);
    for (std::size_t K : Order) {
      TKind& Kind = Kinds[K];
      if (InFile == kChunksPerFile) {
        if (plat::SetFileLength(File.Handle(), 0) || plat::SeekFile(File.Handle(), 0)) {
          std::fprintf(stderr, "write_overlap: cannot cut %s back\n", Path.c_str());
          return 1;
        }
        InFile = 0;
      }
      if (Kind.FillThreads > 0) Fill.Start(Next, kChunk, static_cast<unsigned>(Kind.FillThreads));
      const unsigned char* Data = Kind.FillThreads < 0 ? Zeros.Data() : Current;
      const auto Start = std::chrono::steady_clock::now();
      if (int Error = plat::WriteAll(File.Handle(), Data, kChunk)) {
        std::fprintf(stderr, "write_overlap: write failed (%d)\n", Error);
        return 1;
      }
      const auto Written = std::chrono::steady_clock::now();
      Fill.Wait();
      const auto Filled = std::chrono::steady_clock::now();
      if (Kind.FillThreads > 0) std::swap(Current, Next);
      ++InFile;
      Kind.WriteMs.push_back(Ms(Written - Start));
      Kind.WaitMs.push_back(Ms(Filled - Written));
    }
  }
  File.Close();
  plat::DeleteFile(Path);

  std::printf("  %-20s %12s %10s %14s %12s\n", "chunk", "write ms", "mean", "then wait ms", "mean");
  for (const TKind& Kind : Kinds)
    std::printf("  %-20s %12.2f %10.2f %14.2f %12.2f\n", Kind.Name.c_str(), Median(Kind.WriteMs),
                Mean(Kind.WriteMs), Median(Kind.WaitMs), Mean(Kind.WaitMs));
  std::printf("  (%d chunks of each, medians and means)\n", Cycles);
  return 0;
}
