// Opening a document or web address with its registered program.
#pragma once

// Opens path through the shell; when the shell cannot, runs the open command that
// is registered for extension (".htm", ".txt" ...) with the path. True on success.
bool OpenDocument(const char* path, const char* extension);
