// Progress on the installation page: the bar, its percentage and the current file's
// line (nothing is shown without a page, as in a silent run).
#pragma once

void InitProgress(void* page);
// Clamps percent to 100 and shows it.
void SetProgress(int percent);
// The file being written, shortened to about 30 characters.
void ShowCurrentFile(const char* path);
