// The number forms of the command line, and its case rule.
#pragma once

#include <cstdint>
#include <string>

// The "-totalsize" number forms. Returns false for a text that is no number.
bool ReadInt64(const std::string& AText, std::int64_t& AValue);
// ReadInt64, or a decimal number with a K, M, G or T suffix (2^10 to 2^40),
// optionally followed by B; KiB, MiB, GiB and TiB are the same.
bool ReadSize(const std::string& AText, std::int64_t& AValue);

// A time in whole seconds, in any case: a decimal number, bare (seconds) or
// with an s, m, h or d suffix (90s, 30m, 8h, 2d); a run of them, largest
// unit first and each once (1h30m, 2d12h); a decimal number of one unit
// that makes whole seconds (1.5h, not 0.5s); or h:mm:ss (01:30:00, minutes
// and seconds two digits below 60). Returns false for any other text, a
// negative time, or one that does not fit.
bool ReadDuration(const std::string& AText, std::int64_t& ASeconds);

std::string AsciiLower(std::string AText);
