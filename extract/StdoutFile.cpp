// Standard output behind a send queue.
#include "extract/StdoutFile.h"

#include <cerrno>
#include <cstdio>

CStdoutFile::CStdoutFile() : m_bOpen(false) {}

CStdoutFile::~CStdoutFile() { Close(); }

bool CStdoutFile::IsOpen() { return m_bOpen; }

const char* CStdoutFile::GetReceiveThreadName() { return "CStdoutFile::ReceiveThread"; }

const char* CStdoutFile::GetSendThreadName() { return "CStdoutFile::SendThread"; }

bool CStdoutFile::WaitForReceiveWork() {
  // Only the stop events are waited on, and false is returned, since there is never anything to
  // receive.
  const HANDLE stop[] = {ReceiveStopEvent, ThreadExitEvent};
  WaitAny(stop, 2, INFINITE);
  return false;
}

bool CStdoutFile::SendOne(CStream& stream) {
  const size_t bytes = static_cast<size_t>(stream.GetCount());
  // errno is cleared first so a failure that sets none maps to ERROR_WRITE_FAULT rather than a
  // stale code.
  errno = 0;
  if (std::fwrite(stream.GetBuffer(), 1, bytes, stdout) != bytes || std::fflush(stdout) != 0) {
    const int err = errno;
    // Clearing the stream's error flag keeps one failure from affecting the next block.
    std::clearerr(stdout);
    PushSendError(err != 0 ? PortErrorFromErrno(err) : ERROR_WRITE_FAULT);
  }
  // True even after a failure: the error is held by PushSendError for the next WaitForSendIdle.
  return true;
}

DWORD CStdoutFile::Open() {
  // Reopening first drains and stops any earlier threads.
  Close();
  // The output's bytes, whatever the platform does with line ends.
  if (!SetStandardOutputBinary()) return GetLastError();
  m_bOpen = true;
  DWORD code = StartThreads();
  if (code != 0) m_bOpen = false;
  return code;
}

void CStdoutFile::Close() {
  if (!m_bOpen) return;
  // Queued blocks are written before Shutdown stops the send thread.
  WaitForSendIdle(INFINITE);
  Shutdown();
  m_bOpen = false;
}
