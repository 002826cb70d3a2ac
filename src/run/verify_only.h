// -verifyonly: the check of the files that a run with -verify -keepfiles
// left, for example through a power cut.
#pragma once

#include <string>

// -verifyonly: checks the big file and the journal that a run with -verify
// -keepfiles left in ATestPath, writing and deleting nothing; returns the
// exit code. A missing journal or big file raises "EFOpenError". With
// AStatusLine, a status line shows how far the check is.
int VerifyKeptFiles(const std::string& ATestPath, void (*AInstallCtrlHandler)(), bool AStatusLine);
