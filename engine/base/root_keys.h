// Registry roots by the index that package records store.
#pragma once

#include <windows.h>

#include <cstdint>

// Index 0 classes root, 1 current user, 2 local machine, 3 users, 4 local machine
// (the install-folder location gives index 4 a second try under the current user;
// that fallback belongs to its callers). Indexes 20 and above mean the current user.
constexpr uint32_t kRootKeyTableSize = 5;
constexpr uint32_t kRootCurrentUserFrom = 20;
extern const HKEY rootKeyTable[kRootKeyTableSize];

// The root for a stored index. Indexes 5 to 19 name no root: the result is null, and
// every registry call made with it fails without touching the registry.
HKEY RootKeyFromIndex(uint32_t index);
