/*
 * Checks the code-to-text rule of GetErrorText and GetErrorTextW, range by range: the system's
 * text, the library's five texts and the numeric fallback. It then checks that appending keeps the
 * caller's text and last error. Finally it checks that a recorded detail follows only the next
 * message of its own code on the recording thread.
 */
#include "lib/ErrorText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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
  // The expected text depends on the system ending this message with a line break, which
  // GetErrorText must drop.
  ASSERT_EQ(raw.substr(raw.size() - 2), "\r\n");
  struct SCase {
    DWORD code;
    std::string text;
  };
  const SCase cases[] = {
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
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.code);
    const CStrA text = GetErrorText(c.code);
    EXPECT_STREQ(text.GetText(), c.text.c_str());
    // The count includes the terminating null, so it is one more than the text's length.
    EXPECT_EQ(text.GetCount(), static_cast<int>(c.text.size()) + 1);
    EXPECT_STREQ(GetErrorTextW(c.code).GetText(), Widen(c.text).c_str());
  }
  EXPECT_EQ(GetLibraryErrorText(65535), nullptr);
  EXPECT_EQ(GetLibraryErrorText(65541), nullptr);
}

TEST(ErrorTextTest, AppendsWithoutSeparatorAndKeepsTheLastError) {
  CStrA text("Cannot open the output file: ");
  SetLastError(1234);
  AppendErrorText(text, 70000);
  EXPECT_STREQ(text.GetText(), "Cannot open the output file: Windows Error Code 70000");
  AppendErrorText(text, ERROR_ACCESS_DENIED);
  // Both appends run under CLastErrorKeeper, which restores the 1234 set before them.
  EXPECT_EQ(GetLastError(), 1234u);

  CStrW wide;
  AppendErrorText(wide, 65540);
  EXPECT_STREQ(wide.GetText(), L"Non-blank data was truncated.");
}

// A detail goes with the next message of its own code on its own thread,
// once, in every form of the message.
TEST(ErrorTextTest, ADetailFollowsTheNextMessageOfItsCodeOnce) {
  const std::string plain = GetErrorText(ERROR_INVALID_PARAMETER).GetText();
  EXPECT_EQ(SetErrorDetail(ERROR_INVALID_PARAMETER, "Header Size is 511, not 512."),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_STREQ(PeekErrorDetail(ERROR_INVALID_PARAMETER), "Header Size is 511, not 512.");
  EXPECT_EQ(PeekErrorDetail(ERROR_ACCESS_DENIED), nullptr);
  EXPECT_EQ(std::string(GetErrorText(ERROR_ACCESS_DENIED).GetText()).find("Header"),
            std::string::npos);  // another code's message does not take it
  std::string other;
  // Details are kept per thread, so a message made on another thread gets the plain text and
  // leaves this thread's detail in place.
  std::thread([&] { other = GetErrorText(ERROR_INVALID_PARAMETER).GetText(); }).join();
  EXPECT_EQ(other, plain);
  // The first message of the code on this thread gets the detail after one space, and takes it.
  EXPECT_EQ(std::string(GetErrorText(ERROR_INVALID_PARAMETER).GetText()),
            plain + " Header Size is 511, not 512.");
  // Once taken, the detail is gone.
  EXPECT_EQ(std::string(GetErrorText(ERROR_INVALID_PARAMETER).GetText()), plain);

  SetErrorDetailF(ERROR_ACCESS_DENIED, "%s could not be created.", "/data/day.DAT");
  CStrW wide(L"Error: ");
  AppendErrorText(wide, ERROR_ACCESS_DENIED);
  // The wide append already took the detail, so this gives the plain text used to build the
  // expected wide string.
  const std::string denied = GetErrorText(ERROR_ACCESS_DENIED).GetText();
  EXPECT_EQ(std::wstring(wide.GetText()),
            L"Error: " + Widen(denied) + L" /data/day.DAT could not be created.");
  SetErrorDetail(ERROR_ACCESS_DENIED, "gone");
  ClearErrorDetail();
  // With the detail cleared, the message is plain again.
  EXPECT_EQ(std::string(GetErrorText(ERROR_ACCESS_DENIED).GetText()), denied);
}

}  // namespace
