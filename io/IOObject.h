#pragma once
// CIOObject: an endpoint that exchanges byte streams with an operating-system
// handle through two worker threads.
//
// The send thread drains SendQueue (owned copies of the streams given to
// Send, in ascending Priority order; equal priorities leave in the order they
// were sent) and hands each one to SendOne. The receive thread calls
// WaitForReceiveWork and ReceiveOne in turn and queues every non-empty
// ReceiveBuffer in ReceiveQueue for the owner. What sending and receiving
// mean lies in the virtual operations a derived class supplies (CIOFile);
// the base class does nothing in them.
//
// Failures are unsigned 32-bit codes, 0 for success. Worker threads never
// report directly: they push codes into SendErrors and ReceiveErrors, which
// the owner collects (PopSendError, PopReceiveError, WaitForSendIdle).
//
// Lifecycle: constructed (no events, no threads) -> StartThreads -> running
// -> StopThreads -> stopped (events kept) -> RestartThreads -> running;
// Shutdown returns to the constructed state except for the error lists. The
// derived class calls StartThreads once its handle is open and Shutdown
// before it closes the handle. When one worker ends on its own, the other
// ends at its next wait (both watch ThreadExitEvent), and WaitForSendIdle
// answers ERROR_OPERATION_ABORTED until the threads are restarted or the
// object is closed.
//
// Thread safety: one owner thread calls the public operations (the stop
// operations may also come from another thread while the owner waits). The
// queues and error lists carry their own locks; the events and the queues
// they describe are changed together under that lock, so an empty queue and
// its event are never seen out of step. Flags the workers read while the
// owner writes them are atomic.

#include <atomic>
#include <cstdint>

#include "lib/ObjMThreadArray.h"
#include "lib/ScalarMThreadArray.h"
#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "lib/Stream.h"
#include "port/Port.h"

class CIOObject {
 public:
  KV_PRIVATE_HEAP_NEW

  // Codes the I/O objects return besides those of the system.
  static constexpr DWORD ERROR_BAD_DEVICE = 1200;            // the object is not open
  static constexpr DWORD ERROR_SOURCE_ELEMENT_EMPTY = 1160;  // read of an empty file
  static constexpr DWORD RPC_X_BYTE_COUNT_TOO_SMALL = 1782;  // transfer of 0 bytes

  CIOObject();
  CIOObject(const CIOObject&) = delete;
  CIOObject& operator=(const CIOObject&) = delete;

  // --- Virtual operations, in their fixed order. ---

  // Stops the workers if a derived class left them running, then destroys
  // the members.
  virtual ~CIOObject();
  // True while Handle is valid.
  virtual bool IsOpen();
  virtual const char* GetReceiveThreadName();
  virtual const char* GetSendThreadName();
  // Creates the events and starts both workers; returns once both run. On a
  // thread that cannot start: Shutdown, then the system's code.
  virtual DWORD StartThreads();
  // Starts both workers again after StopThreads (the events exist).
  virtual DWORD RestartThreads();
  // StopThreads, closes every event, empties both queues, resets
  // ReceiveBuffer. The error lists stay.
  virtual void Shutdown();
  // Signals both stop events and joins both workers.
  virtual void StopThreads();
  // Receive worker: wait for work; false ends the worker. Base: false.
  virtual bool WaitForReceiveWork();
  // Send worker: waits for SendPendingEvent (true), or a stop event or
  // ThreadExitEvent (false).
  virtual bool WaitForSendWork();
  // Receive worker: fill ReceiveBuffer with one received stream (an empty
  // buffer queues nothing); false ends the worker. Base: false.
  virtual bool ReceiveOne();
  // Send worker: send one stream; false ends the worker. Base: false.
  virtual bool SendOne(CStream& stream);
  // Reserved; nothing calls or overrides them.
  virtual int ReservedHook1();
  virtual void ReservedHook2();
  virtual void ReservedHook3();

  // --- Owner operations. ---

  // Queues a copy of `stream` for the send worker: 0, ERROR_BAD_DEVICE when
  // not open, RPC_X_BYTE_COUNT_TOO_SMALL for an empty stream. Returns at once
  // while the queued bytes (the queue and the stream being sent) stay within
  // kSendQueueLimit. Beyond it the stream is queued and Send waits until the
  // send worker has brought the queued bytes down to kSendQueueResume, or
  // until a worker has ended or the threads were stopped (then it returns at
  // once, as below the limit). The memory held by a slow device therefore
  // stays bounded. Because of that wait, Send must not be called while
  // holding a lock the send worker takes (CIOFile::WriteLock).
  DWORD Send(const CStream& stream);
  // Send, then stream.Reset(), in every case; the stream's bytes move into
  // the queue instead of being copied, the stream keeping a recycled block
  // (or none). For an owner that fills one buffer and sends it whenever it is
  // full.
  DWORD SendAndReset(CStream& stream);
  // Bytes queued for the send worker, including the stream it is sending.
  uint64_t GetSendQueueBytes();

  // Queued bytes above which Send waits, and the level the send worker must
  // bring them down to before the waiting Send goes on.
  static constexpr uint64_t kSendQueueLimit = 16u << 20;
  static constexpr uint64_t kSendQueueResume = kSendQueueLimit - kSendQueueLimit / 4;
  // Waits up to `timeout` ms (INFINITE: no limit) until every queued stream
  // has been sent; then the oldest send error (taken from the list) or 0.
  // ERROR_BAD_DEVICE when not open, WAIT_TIMEOUT on time-out,
  // ERROR_OPERATION_ABORTED when a worker has ended or the threads were
  // stopped.
  DWORD WaitForSendIdle(DWORD timeout);
  // Moves the received stream whose RequestID is `id` (the oldest such) into
  // `stream`, bytes and header fields; ERROR_INVALID_OPERATION when there is
  // none.
  DWORD TakeReceived(CStream& stream, int id);
  // Append a code for the owner (called by the workers).
  void PushReceiveError(DWORD code);
  void PushSendError(DWORD code);
  // The oldest code, 0 when there is none.
  DWORD PopReceiveError();
  DWORD PopSendError();
  // The message for a code: the system's text (without its line break) below
  // 65536, the library's texts for KV_ERROR_FRAMING..KV_ERROR_DATA_TRUNCATED,
  // else "Windows Error Code %u".
  // `text`, when given, comes first, directly in front of the message.
  static CStrA GetErrorText(DWORD code, const char* text = nullptr);

  // The worker thread procedures; `arg` is the object.
  static unsigned ReceiveThread(void* arg);
  static unsigned SendThread(void* arg);

 protected:
  // Waits for the first signalled of `handles` (lowest index first): its
  // index, WAIT_TIMEOUT, or WAIT_FAILED (also when a handle is invalid).
  static DWORD WaitAny(const HANDLE* handles, DWORD count, DWORD timeout);
  static void CloseEvent(HANDLE& event);
  // Send worker, from SendOne: takes the next queued stream when it
  // continues where the streams before it end (MoveMethod 1, Offset 0) and
  // holds at most `maxBytes` bytes, so that SendOne may hand them to the
  // device in one transfer; nullptr otherwise, also once SendOne holds
  // kMaxTakenSends of them. A taken stream counts as being sent: SendOne
  // sends it after the one it was given and those taken before it, and the
  // worker recycles it when SendOne returns.
  CStream* TakeContinuingSend(uint64_t maxBytes);
  static constexpr int kMaxTakenSends = 63;
  // Waits until the send queue has been drained, leaving the error list as
  // it is: 0 (idle), WAIT_TIMEOUT or ERROR_OPERATION_ABORTED.
  DWORD WaitSendDrained(DWORD timeout);
  // Starts one worker; 0 or the system's code (never 0 on failure).
  DWORD StartWorker(unsigned (*proc)(void*), HANDLE& thread);
  void AwaitWorkersStarted();

  HANDLE Handle;
  CStream ReceiveBuffer;
  HANDLE ReceiveStopEvent;
  HANDLE ReceiveThreadHandle;
  HANDLE ReceiveStartedEvent;
  HANDLE ReceiveAvailableEvent;
  std::atomic<bool> ReceiveRunning;
  HANDLE SendStopEvent;
  HANDLE SendThreadHandle;
  HANDLE SendStartedEvent;
  HANDLE SendPendingEvent;
  HANDLE SendIdleEvent;
  std::atomic<bool> SendRunning;
  HANDLE ReceiveErrorEvent;
  HANDLE SendErrorEvent;
  HANDLE ThreadExitEvent;
  CObjMThreadArray<CStream> SendQueue;
  CObjMThreadArray<CStream> ReceiveQueue;
  CScalarMThreadArray<unsigned long> SendErrors;
  CScalarMThreadArray<unsigned long> ReceiveErrors;

 private:
  // SendQueue holds taken slots [0, m_nSendHead) (their streams already
  // handed to the send worker, the pointers cleared) in front of the queued
  // streams [m_nSendHead, count). Taking the head only advances the index;
  // the taken slots are dropped in batches, so a long queue costs no move of
  // all its pointers per stream. Guarded by SendQueue's lock.
  CStream* TakeSendHead();
  // Inserts an owned stream into SendQueue by its Priority, then waits for
  // room when the queue is over kSendQueueLimit (see Send).
  void QueueForSending(CStream* stream);
  // Done with a stream the worker took: its bytes leave the queued count
  // (a waiting Send may go on) and it is recycled. Under SendQueue's lock.
  void FinishSent(CStream* stream);
  void DropTakenSendSlots();
  // Moves ReceiveBuffer's bytes and header into a stream at the end of
  // ReceiveQueue (no copy of the bytes).
  void QueueReceiveBuffer();
  // Streams the send worker has finished with are kept (up to kSpareStreams
  // of them, kSpareSendBytes of blocks) for the copies of later sends, so a
  // steady flow of sends reuses warm blocks instead of taking fresh memory
  // for every stream. Guarded by SendQueue's lock.
  // The owner takes spares in batches into a stock of its own (touched by
  // the owner's thread only), so that a Send takes SendQueue's lock once.
  CStream* PopSpareStream();
  void TakeSpareBatch();
  void RecycleStream(CStream* stream);
  void FreeSpareStreams();

  // Bytes of the queued streams and of the one being sent, and whether a
  // Send waits for room (SendRoomEvent reset). Guarded by SendQueue's lock.
  uint64_t m_nSendQueueBytes;
  bool m_bSendQueueFull;
  // Set while a waiting Send may go on; manual reset, created signalled.
  HANDLE SendRoomEvent;

  // Enough spares for what a Send waiting on a full queue sends once it
  // may go on (the queue drops from the limit to the resume level), so that
  // a producer faster than its device takes no fresh memory at all.
  static constexpr int kSpareStreams = 1024;
  static constexpr uint64_t kSpareSendBytes = kSendQueueLimit - kSendQueueResume + (1u << 20);
  static constexpr uint64_t kSpareBytes = 4u << 20;  // a kept received block at most

  int m_nSendHead;
  // Streams SendOne took besides the one it was given; the send worker's own.
  int m_nTakenSends;
  CStream* m_pTakenSends[kMaxTakenSends];
  int m_nSpareStreams;
  uint64_t m_nSpareBytes;
  CStream* m_pSpareStreams[kSpareStreams];
  static constexpr int kOwnerSpares = 32;
  int m_nOwnerSpares;
  CStream* m_pOwnerSpares[kOwnerSpares];
  // A taken received stream holding the owner's previous block, handed back
  // to the receive side so that steady reads reuse a few blocks instead of
  // taking fresh memory for each. Guarded by ReceiveQueue's lock.
  CStream* m_pSpareReceived;
};
