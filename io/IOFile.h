#pragma once
// CIOFile: a file read and written through the worker threads of CIOObject.
//
// Writes: Send (inherited) queues a copy of a stream; the send thread writes
// it at the position its MoveMethod and Offset give (write rule below). Send
// returns at once unless more than CIOObject::kSendQueueLimit bytes wait to
// be written: then it waits until the send thread has written enough of
// them, which is why Send must never be called while holding WriteLock (the
// send thread takes it for every write). WaitForSendIdle is the flush: it
// waits for every queued write and returns the oldest write error not yet
// reported, or 0.
//
// Reads: Read queues an SReadRequest and blocks until the receive thread has
// answered it. Every read first waits until the queued writes are done, so a
// caller always reads what it wrote before. A caller who knows its next
// reads may queue several (QueueRead) and take their results in the same
// order (WaitRead): the receive thread then answers them one after the
// other while the caller works on the earlier ones.
//
// Positions (MoveMethod 0 from the start, 1 from the current position, 2
// from the end; no position ever lies before 0):
//   read rule, ReadPosition (never beyond FileSize):
//     0: max(offset, 0) clamped to FileSize; 1: ReadPosition + offset
//     clamped to [0, FileSize]; 2: FileSize + offset for offset <= 0 (at least
//     0), FileSize for a positive offset; other values: unchanged.
//   write rule, WritePosition (not clamped to the size; writes may extend the
//   file, the gap reads as zeros):
//     0: max(offset, 0); 1: WritePosition + offset; 2: FileSize + offset
//     (each at least 0); other values: unchanged.
//
// Codes: 0 success; ERROR_BAD_DEVICE closed; ERROR_SOURCE_ELEMENT_EMPTY read
// of an empty file; RPC_X_BYTE_COUNT_TOO_SMALL a transfer of 0 bytes;
// ERROR_OPERATION_ABORTED the threads were stopped (or a worker ended) while
// the caller waited; ERROR_INVALID_PARAMETER a read larger than a stream can
// hold; otherwise the system's code (ERROR_HANDLE_EOF for a read at the end
// of the file, ERROR_DISK_FULL for a full disk, ...). A failed write is
// reported by the caller's next WaitForSendIdle: the flushes inside Read,
// SetLength and Close wait for the writes but leave their errors queued. A
// failed read is reported by the Read that waits.
//
// Thread safety: one owner thread calls the public operations. The receive
// thread holds ReadLock for the whole of one read (taking the request,
// positioning, transfer, advancing ReadPosition); the send thread holds
// WriteLock likewise for one write. Where both are taken, WriteLock comes
// first. FileSize and the positions are atomic: the owner reads them while
// the workers move them.

#include <atomic>
#include <cstdint>

#include "io/IOObject.h"
#include "lib/ScalarMThreadArray.h"
#include "lib/Stream.h"
#include "port/Port.h"

// One queued read.
struct SReadRequest {
  uint32_t RequestID;   // from CIOFile::NextRequestID
  uint32_t MoveMethod;  // origin of Offset: 0 start, 1 current position, 2 end
  int64_t Offset;
  uint32_t Size;  // bytes to read
};
// Requests order by their identifier (a signed 32-bit value).
inline bool operator==(const SReadRequest& a, const SReadRequest& b) {
  return static_cast<int32_t>(a.RequestID) == static_cast<int32_t>(b.RequestID);
}
inline bool operator<(const SReadRequest& a, const SReadRequest& b) {
  return static_cast<int32_t>(a.RequestID) < static_cast<int32_t>(b.RequestID);
}

class CIOFile : public CIOObject {
 public:
  // Closed: every handle invalid, positions and size 0, NextRequestID -1.
  CIOFile();
  // As CIOFile() followed by Open; Open's code goes to *result.
  CIOFile(const char* name, DWORD access, DWORD disposition, DWORD share, DWORD attributes,
          DWORD* result);

  // --- Overrides of CIOObject. ---

  // Close, then the locks and the request queue go.
  ~CIOFile() override;
  const char* GetReceiveThreadName() override;
  const char* GetSendThreadName() override;
  // Waits for a queued read request (true), or a stop event or
  // ThreadExitEvent (false).
  bool WaitForReceiveWork() override;
  // Performs one queued read into ReceiveBuffer.
  bool ReceiveOne() override;
  // Writes one stream, and in the same transfer the queued streams that
  // continue it (up to kGatheredWriteBytes in all). When that transfer fails,
  // the streams it did not finish are written on their own, so each failure
  // is reported by, and costs only, the stream it falls in.
  bool SendOne(CStream& stream) override;
  static constexpr uint64_t kGatheredWriteBytes = 256u << 10;

  // --- New virtual operations. ---

  // Opens (after closing an open file, which writes out its queued streams)
  // with the system's CreateFileA: `access`, `disposition` and `share` as
  // given, of `attributes` only the FILE_ATTRIBUTE_* bits (0x3FFF), always
  // for overlapped transfers. Starts the workers. 0, or the system's code
  // with the object closed. The error lists start empty.
  virtual DWORD Open(const char* name, DWORD access, DWORD disposition, DWORD share,
                     DWORD attributes);
  // Writes out the queued streams, stops the workers, closes the file. Safe
  // when closed. The success of closing the handle (false when closed).
  // Write errors not yet reported stay for PopSendError until the next Open.
  virtual bool Close();

  // --- Owner operations. ---

  // Reads `size` bytes at the position given by stream's MoveMethod and
  // Offset (read rule) into stream, after the queued writes are done. The
  // stream then holds the bytes (fewer than size at the end of the file) and
  // the request's RequestID, MoveMethod and Offset.
  DWORD Read(CStream& stream, DWORD size);
  // The first half of Read: checks and queues the request (the codes of Read
  // before any transfer) and gives its identifier in *id.
  DWORD QueueRead(const CStream& where, DWORD size, int* id);
  // The second half: waits for the result of request `id` and moves it into
  // `stream`, or returns the read's error. Queued requests are answered in
  // order, so when several are queued their results are taken in the order
  // they were queued: a failed request's error is then the oldest in the
  // list. Requests whose results are never taken are dropped by Close.
  DWORD WaitRead(CStream& stream, int id);
  // Once the receive thread has taken every queued request, moves
  // ReadPosition (read rule, under ReadLock); returns it. Closed: unchanged.
  uint64_t SeekRead(int64_t offset, DWORD method);
  // Moves WritePosition at once (write rule), without a lock or a wait:
  // callers flush first (and may hold WriteLock around it).
  void SeekWrite(int64_t offset, DWORD method);
  // Flushes, then cuts or extends the file to `length`; positions beyond it
  // are lowered to it.
  DWORD SetLength(uint64_t length);

  // The position rules (pure: no state of the object).
  static uint64_t ApplyReadRule(uint64_t position, uint64_t fileSize, int64_t offset, DWORD method);
  static uint64_t ApplyWriteRule(uint64_t position, uint64_t fileSize, int64_t offset,
                                 DWORD method);

  std::atomic<uint64_t> FileSize;
  std::atomic<uint64_t> ReadPosition;
  std::atomic<uint64_t> WritePosition;
  CRITICAL_SECTION ReadLock;
  CRITICAL_SECTION WriteLock;

 protected:
  // A fresh first request identifier, different from one open to the next.
  static uint32_t NewRequestSeed();
  // One transfer of `segments` at WritePosition, under WriteLock. 0 or the
  // failure's code; *transferred gives the bytes written in either case, but
  // only a successful transfer advances WritePosition (and FileSize) by them.
  // *stopped when SendStopEvent ended the wait for it (the transfer
  // cancelled).
  DWORD WriteSegments(const FILE_WRITE_SEGMENT* segments, DWORD count, HANDLE done,
                      DWORD* transferred, bool* stopped);
  void AdvanceWritePosition(uint64_t bytes);

  HANDLE ReadRequestEvent;
  CScalarMThreadArray<SReadRequest> ReadRequests;
  uint32_t NextRequestID;
};
