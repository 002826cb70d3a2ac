// The process's pseudo-random generator: uniform draws, safe to use from
// several threads.
#pragma once

#include <cstddef>
#include <cstdint>

void SeedRandom(std::uint64_t ASeed);
// Uniform over [0, ARange); ARange > 0.
std::uint64_t RandomBelow(std::uint64_t ARange);
// Fills every byte with an independent uniform draw in 0..255. A large buffer
// is filled by a few threads, in pieces that each have generators of their own.
void FillRandom(void* ABuffer, std::size_t ASize);
