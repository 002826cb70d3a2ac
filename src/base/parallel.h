// Work on a large block split into pieces that a few threads take as they
// come free, so that one thread the scheduler keeps waiting does not hold up
// the rest.
#pragma once

#include <cstddef>
#include <functional>

// Calls AWork(First, Count) for every piece of AItems items (APieceItems a
// piece, the last one shorter), on the calling thread and up to AMaxThreads - 1
// helpers; returns when every piece is done. Pieces never overlap, so AWork
// may write what belongs to its own items without a lock; AWork must not
// throw. A system that has no thread to give makes the calling thread do all
// the pieces.
void RunInPieces(std::size_t AItems, std::size_t APieceItems, unsigned AMaxThreads,
                 const std::function<void(std::size_t AFirst, std::size_t ACount)>& AWork);
