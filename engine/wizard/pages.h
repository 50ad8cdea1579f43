// The wizard's pages: welcome, information, licence agreement, install-group
// selection, destination folder, confirmation, installation and finish, and the
// restart prompt shown after the wizard.
#pragma once

#include <windows.h>

#include <cstddef>

INT_PTR CALLBACK WelcomePage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK InformationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK LicencePage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK GroupSelectionPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FolderPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ConfirmationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK InstallationPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FinishPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog procedure of the restart prompt (template 131); ends with 1 (restart now) or 2.
INT_PTR CALLBACK RestartPromptProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Lets the user pick a folder, starting at path (kPathSize bytes); 1 when a folder was
// confirmed (its path is then in path), else 0.
int BrowseForFolder(HWND owner, char* path);

// The install folder after the user picked `picked` with the browse button: without a
// trailing backslash, and with the group's folder name appended when the group asks
// for it and the folder does not already end with that name. Writes into dir
// (kPathSize bytes).
void ApplyBrowsedFolder(char* dir, const char* picked, bool appendName, const char* folderName);

// Entry n of the general messages with its "%s" filled with errorSubject.
void FormatGeneralMessage(char* buffer, size_t capacity, int n);

// The finish page's reason text for installStatus status (capacity bytes).
void FailureReason(char* buffer, size_t capacity, int status);
