// Console lines on standard output. Every line comes out whole, whichever
// thread prints it, and is written when it ends, on a console and when
// redirected alike.
#pragma once

#include <functional>
#include <string>

// Reads how standard output is connected and the decimal separator, once.
void ConsoleInit();
// Writes one line (UTF-8, without its line end). A line that cannot be
// written raises "EInOutError".
void WriteLine(const std::string& AText);
// For the end of the output: 0 when every line was written, else the
// system's error code for the first that could not be (also one whose
// writer went on, as the control handler does).
int ConsoleFlush();

// The decimal separator as read at start.
const std::string& DecimalSeparator();
void SetDecimalSeparator(const std::string& ASeparator);

// Tests take the lines instead of standard output.
void SetConsoleCapture(std::function<void(const std::string&)> ACapture);

// A line kept below the printed ones, such as a status line on a terminal:
// every line printed erases it first, under the console's lock, and it stays
// off until its owner's next update, which draws it from figures at least as
// new as the line's. An empty function removes it.
void SetConsoleOverlay(std::function<void()> AErase);
// Runs AUpdate under the console's lock, so that no line is printed meanwhile.
void UpdateConsoleOverlay(const std::function<void()>& AUpdate);
// Erases the overlay now and draws it no more until its next update: for the
// end of the phase it shows, so that no stale figure stays below the lines
// that follow.
void HideConsoleOverlay();
