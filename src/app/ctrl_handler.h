// The console control handler: Ctrl+C (and the other console events, or
// SIGINT, SIGTERM and SIGHUP) asks the run to stop after its current chunk.
#pragma once

extern bool CtrlHandlerInstalled;

// Sets StopRequested and StopEvent, counts the request, then prints the
// shutdown warning.
void ConsoleCtrlHandler();
// Registers the handler once; raises "EOSError" when the system refuses.
void InstallCtrlHandler();
