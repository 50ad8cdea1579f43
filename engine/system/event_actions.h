// Event actions: file entries that are run as programs (an .msi through the Windows
// Installer) or opened as documents at numbered points of the run, and the .NET
// Framework presence tests that can make an action unnecessary.
#pragma once

// Runs the actions of point `code` of the current group in file-list order. kind: 0
// all, 1 programs only, 2 documents only (events::Kind). normalRun is false only in
// the run after a restart. Does nothing in a fixed page package. Failures (a program
// that does not start, a document nobody opens, a file that cannot be deleted) are
// ignored and the next entry follows.
void RunEventActions(int code, int kind, bool normalRun);

// True when an entry of the current group still has an action for after the restart.
bool HasDeferredActions();

// True when .NET Framework check n (0..6) finds its version installed.
bool IsDotNetPresent(int n);
