// Runs a piece of the system in-process with its console lines captured and
// the settings and stop state put back afterwards.
#pragma once

#include <string>
#include <vector>

class TConsoleCapture {
 public:
  TConsoleCapture();
  ~TConsoleCapture();
  std::vector<std::string> Lines() const;

 private:
  struct TState;
  TState* FState;
};

// Defaults for every setting, a clear stop flag and a fresh StopEvent.
class TRunFixtureState {
 public:
  TRunFixtureState();
  ~TRunFixtureState();
};
