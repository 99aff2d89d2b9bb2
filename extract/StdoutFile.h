#pragma once
// CStdoutFile: the process's standard output as an output file of the
// extraction, with the send queue of CIOObject. Blocks handed to Send are
// written in order, one after the other, by the send thread, whatever
// standard output is (a file, a terminal or a pipe: no positions are used).
// A failed write is kept for the next WaitForSendIdle, as for CIOFile.
//
// Thread safety: as CIOObject; one owner thread, the send thread writes.

#include <atomic>

#include "io/IOObject.h"
#include "lib/Stream.h"
#include "port/Port.h"

class CStdoutFile : public CIOObject {
 public:
  CStdoutFile();
  // Close, then the base goes.
  ~CStdoutFile() override;

  bool IsOpen() override;
  const char* GetReceiveThreadName() override;
  const char* GetSendThreadName() override;
  // Nothing is ever received: waits until the threads are stopped.
  bool WaitForReceiveWork() override;
  // Writes the stream's bytes to standard output and flushes them.
  bool SendOne(CStream& stream) override;

  // Starts the worker threads; 0 or the system's code.
  DWORD Open();
  // Waits until every queued block is written, then stops the threads.
  void Close();

 private:
  std::atomic<bool> m_bOpen;
};
