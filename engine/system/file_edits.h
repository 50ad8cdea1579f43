// The current install group's file edits: text written into a file at a fixed
// offset, right after a search pattern, or at its end.
#pragma once

// Applies the current group's file-edit set once; failures skip the record.
void ApplyFileEdits();
