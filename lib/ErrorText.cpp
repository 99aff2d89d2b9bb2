#include "lib/ErrorText.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib/ScalarArray.h"

namespace {

// The detail recorded for the next message of one code on this thread.
struct SErrorDetail {
  DWORD code = 0;
  std::string text;
};
thread_local SErrorDetail t_Detail;

// Appends the detail recorded for code, and takes it.
void TakeDetail(DWORD code, CStrA& text) {
  if (t_Detail.text.empty() || t_Detail.code != code) return;
  text += " ";
  text += t_Detail.text.c_str();
  t_Detail.text.clear();
}

const char* const kLibraryTexts[] = {
    "The hardware detected a framing error.",
    "A character-buffer overrun has occurred. The next character is lost.",
    "The hardware detected a parity error.",
    "General or driver-specific warning.",
    "Non-blank data was truncated.",
};

// The longest system text taken (longer ones are cut).
constexpr int kSystemTextLimit = 64 * 1024;

// The system's text for a code into text, as the system gives it (with its
// trailing line break); false when the system has no text for the code.
bool AskSystem(DWORD code, CStrA& text) {
  CScalarArray<char> block;
  for (int size = 512;; size *= 4) {
    block.ReserveEmpty(size);
    const DWORD room = static_cast<DWORD>(block.GetCapacity());
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetSystemMessageA(code, block.GetBuffer(), room);
    // A text that does not fit (refused, or filling the block so that it may
    // have been cut) is asked for again with a larger block.
    const bool tooLong =
        (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) || (n != 0 && n + 1 >= room);
    if (!tooLong || size >= kSystemTextLimit) {
      if (n == 0) {
        return false;
      }
      text.Assign(block.GetBuffer(), static_cast<int>(n < room ? n : room - 1));
      return true;
    }
  }
}

// Keeps the thread's last error across the lookup and the allocations of an
// error text.
class CLastErrorKeeper {
 public:
  KV_PRIVATE_HEAP_NEW

  CLastErrorKeeper() : m_nLastError(GetLastError()) {}
  ~CLastErrorKeeper() { SetLastError(m_nLastError); }
  CLastErrorKeeper(const CLastErrorKeeper&) = delete;
  CLastErrorKeeper& operator=(const CLastErrorKeeper&) = delete;

 private:
  DWORD m_nLastError;
};

// The system's text for a code below 65536 without the line break the system
// ends it with; false when the system has no text for the code (or only a
// line break).
bool GetSystemText(DWORD code, CStrA& text) {
  if (!AskSystem(code, text)) {
    return false;
  }
  // Drop the trailing "\r\n", and only that, so a text without it keeps all
  // of its characters.
  int length = text.GetLength();
  const char* p = text.GetText();
  if (length >= 1 && p[length - 1] == '\n') {
    --length;
  }
  if (length >= 1 && p[length - 1] == '\r') {
    --length;
  }
  text.Truncate(length);
  return length > 0;
}

// The system's or the library's text for code; false when the rule gives
// "Windows Error Code %u" instead.
bool GetOwnText(DWORD code, CStrA& text) {
  if (code < KV_ERROR_FRAMING) {
    return GetSystemText(code, text);
  }
  if (const char* own = GetLibraryErrorText(code)) {
    text = own;
    return true;
  }
  return false;
}

}  // namespace

const char* GetLibraryErrorText(DWORD code) {
  if (code >= KV_ERROR_FRAMING && code <= KV_ERROR_DATA_TRUNCATED) {
    return kLibraryTexts[code - KV_ERROR_FRAMING];
  }
  return nullptr;
}

CStrA GetErrorText(DWORD code) {
  const CLastErrorKeeper keeper;
  CStrA text;
  if (!GetOwnText(code, text)) {
    text.Format("Windows Error Code %u", static_cast<unsigned>(code));
  }
  TakeDetail(code, text);
  return text;
}

CStrW GetErrorTextW(DWORD code) {
  const CLastErrorKeeper keeper;
  CStrA narrow;
  CStrW text;
  if (GetOwnText(code, narrow)) {
    text.AssignConverted(narrow.GetText());
  }
  if (text.IsEmpty()) {
    text.Format(L"Windows Error Code %u", code);
  }
  CStrA detail;
  TakeDetail(code, detail);
  if (!detail.IsEmpty()) {
    CStrW wide;
    wide.AssignConverted(detail.GetText());
    text += wide;
  }
  return text;
}

DWORD SetErrorDetail(DWORD code, const char* detail) {
  t_Detail.code = code;
  t_Detail.text = detail != nullptr ? detail : "";
  return code;
}

DWORD SetErrorDetailF(DWORD code, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return SetErrorDetail(code, text);
}

void ClearErrorDetail() { t_Detail.text.clear(); }

const char* PeekErrorDetail(DWORD code) {
  return !t_Detail.text.empty() && t_Detail.code == code ? t_Detail.text.c_str() : nullptr;
}

void AppendErrorText(CStrA& text, DWORD code) {
  const CLastErrorKeeper keeper;
  text += GetErrorText(code);
}

void AppendErrorText(CStrW& text, DWORD code) {
  const CLastErrorKeeper keeper;
  text += GetErrorTextW(code);
}
