// A stand-in COM server for registration tests. Its entry points record in
// HKCU\Software\FerryTest\ComServer what happened: "Registered" (1 after
// DllRegisterServer, removed by DllUnregisterServer), "Calls" (how many calls),
// "Host" (the program that called it) and "Folder" (the current folder then).
// The environment variable FERRY_TEST_SERVER makes DllRegisterServer misbehave after
// it has set "Reached": "access-violation" writes through a null pointer, "raise"
// raises a non-continuable exception of its own.
#include <windows.h>

namespace {

constexpr const char* kKey = "Software\\FerryTest\\ComServer";

HKEY OpenKey() {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

void SetNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void SetText(HKEY key, const char* name, const char* text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(lstrlenA(text) + 1));
}

void Record(HKEY key) {
  DWORD calls = 0, size = sizeof calls;
  RegQueryValueExA(key, "Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(&calls), &size);
  SetNumber(key, "Calls", calls + 1);
  char text[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, text, MAX_PATH);
  SetText(key, "Host", text);
  GetCurrentDirectoryA(MAX_PATH, text);
  SetText(key, "Folder", text);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  HKEY key = OpenKey();
  if (!key) return E_FAIL;
  Record(key);
  char behaviour[64] = "";
  GetEnvironmentVariableA("FERRY_TEST_SERVER", behaviour, sizeof behaviour);
  if (lstrcmpA(behaviour, "access-violation") == 0 || lstrcmpA(behaviour, "raise") == 0) {
    SetNumber(key, "Reached", 1);
    RegCloseKey(key);
    if (behaviour[0] == 'a') *static_cast<volatile int*>(nullptr) = 1;
    RaiseException(0xE0465259, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return E_FAIL;
  }
  SetNumber(key, "Registered", 1);
  RegCloseKey(key);
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  HKEY key = OpenKey();
  if (!key) return E_FAIL;
  Record(key);
  RegDeleteValueA(key, "Registered");
  RegCloseKey(key);
  return S_OK;
}
