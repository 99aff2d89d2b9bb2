// Thread names on Windows: SetThreadDescription where the system has it
// (looked up at run time: older systems lack it; then names are not kept).

#include <cstring>

#include "port/Port.h"

void SetCurrentThreadName(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetDescription set = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(proc));
  }();
  if (set == nullptr || name == nullptr) return;
  wchar_t wide[16];
  size_t i = 0;
  for (; i < 15 && name[i] != '\0'; ++i) {
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
  }
  wide[i] = L'\0';
  set(GetCurrentThread(), wide);
}
