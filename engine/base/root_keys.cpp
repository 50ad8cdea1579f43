/*
 * Translates stored registry-root indexes to handles through a fixed table, with a current-user
 * range above it.
 */
#include "base/root_keys.h"

const HKEY rootKeyTable[kRootKeyTableSize] = {
    HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_LOCAL_MACHINE,
};

HKEY RootKeyFromIndex(uint32_t index) {
  if (index < kRootKeyTableSize) return rootKeyTable[index];
  if (index >= kRootCurrentUserFrom) return HKEY_CURRENT_USER;
  return nullptr;
}
