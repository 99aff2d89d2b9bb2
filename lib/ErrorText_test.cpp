#include "lib/ErrorText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the system says for a code, as it says it.
std::string SystemText(DWORD code) {
  char buffer[1024];
  const DWORD n = GetSystemMessageA(code, buffer, sizeof(buffer));
  return std::string(buffer, n);
}

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the texts are ASCII
}

TEST(ErrorTextTest, TextsByRange) {
  // A system code: its text without the trailing line break.
  const std::string raw = SystemText(ERROR_FILE_NOT_FOUND);
  ASSERT_GE(raw.size(), 2u);
  ASSERT_EQ(raw.substr(raw.size() - 2), "\r\n");
  struct Case {
    DWORD code;
    std::string text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, raw.substr(0, raw.size() - 2)},
      {KV_ERROR_FRAMING, "The hardware detected a framing error."},
      {KV_ERROR_OVERRUN, "A character-buffer overrun has occurred. The next character is lost."},
      {KV_ERROR_PARITY, "The hardware detected a parity error."},
      {KV_ERROR_WARNING, "General or driver-specific warning."},
      {KV_ERROR_DATA_TRUNCATED, "Non-blank data was truncated."},
      {65541, "Windows Error Code 65541"},
      {70000, "Windows Error Code 70000"},
      {0xFFFFFFFF, "Windows Error Code 4294967295"},
      // A code below 65536 the system has no text for.
      {65535, "Windows Error Code 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const CStr<char, wchar_t> text = GetErrorText(c.code);
    EXPECT_STREQ(text.GetText(), c.text.c_str());
    EXPECT_EQ(text.GetCount(), static_cast<int>(c.text.size()) + 1);
    EXPECT_STREQ(GetErrorTextW(c.code).GetText(), Widen(c.text).c_str());
  }
  EXPECT_EQ(GetLibraryErrorText(65535), nullptr);
  EXPECT_EQ(GetLibraryErrorText(65541), nullptr);
}

TEST(ErrorTextTest, AppendsWithoutSeparatorAndKeepsTheLastError) {
  CStr<char, wchar_t> text("Cannot open the output file: ");
  SetLastError(1234);
  AppendErrorText(text, 70000);
  EXPECT_STREQ(text.GetText(), "Cannot open the output file: Windows Error Code 70000");
  AppendErrorText(text, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), 1234u);

  CStr<wchar_t, char> wide;
  AppendErrorText(wide, 65540);
  EXPECT_STREQ(wide.GetText(), L"Non-blank data was truncated.");
}

}  // namespace
