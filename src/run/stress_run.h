// The stress run: preparation, the write loop, the workers and the cleanup.
#pragma once

// Runs with the settings as parsed (with VerifyOnly, the check of a kept
// file). AInstallCtrlHandler registers the console control handler at its
// place in the preparation (none: no handler). Returns the exit code: 1 when
// blocks did not come back as written.
int RunTest(void (*AInstallCtrlHandler)() = nullptr);
