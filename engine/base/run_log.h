// The run log: a plain-text account of what one run of setup.exe decided and why,
// for administrators (/LOG, /LOG="file", or the FERRY_LOG environment variable on
// unattended systems). It only records: no step of the installation depends on it, and
// when no log is kept every call returns at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens the log that was asked for, when one was. `product` names the default file,
// "<product> setup <date> <time>.log" in the temporary folder (or in the folder the
// request names), created only when nothing of that name exists; a file named by the
// request is appended to. A log that cannot be opened is simply not kept.
void OpenRunLog(const char* product);

// Appends one line: a wsprintf format (%s, %d, %u, %lu, %x) and its values, at most
// about 1,000 characters; the line end is added.
void LogLine(const char* format, ...);

// Whether a log is being kept (for lines that take work to prepare).
bool RunLogOn();

// The system's own text for an error code ("Access is denied."), without its line
// end, in buffer; "error N" when the system has none.
const char* SystemErrorText(uint32_t error, char* buffer, size_t size);

// Writes the result line and closes the log.
void CloseRunLog(int exitCode);
