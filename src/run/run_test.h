// The stress run: preparation, the write loop, the workers and the cleanup.
#pragma once

// Runs with the settings as parsed. AInstallCtrlHandler registers the console
// control handler at its place in the preparation (none: no handler).
void RunTest(void (*AInstallCtrlHandler)() = nullptr);
