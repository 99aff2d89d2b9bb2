/*
 * Runs a device handle's traffic through two worker threads. Callers queue copied or moved streams
 * for sending, ordered by Priority; the send worker takes them from the head and hands each to
 * SendOne. The receive worker calls ReceiveOne and queues each filled ReceiveBuffer for
 * TakeReceived to claim by RequestID. SendQueue's lock guards the head index, the queued byte
 * total and the shared spare pool, while manual-reset events report pending work, idleness, room,
 * errors and worker exit. StartThreads must come before sending or waiting, and Shutdown, also run
 * by the destructor, waits for both workers before it empties the queues.
 */
#include "io/IOObject.h"

#include <utility>

#include "lib/ErrorText.h"
#include "lib/SortedSearch.h"

namespace {

// Exchanges the bytes (block, count, capacity) and the header fields of two
// streams, so that a received stream moves between the worker, the queue and
// the caller without a copy of its bytes. Both blocks come from the same
// memory manager, so either stream may free either block.
struct SStreamExchange : CStream {
  // Protected CStream members are reached through pointers to members named via this derived
  // struct, which works on any CStream; the public header fields are swapped directly.
  static void Swap(CStream& a, CStream& b) {
    std::swap(a.*(&SStreamExchange::m_pBuffer), b.*(&SStreamExchange::m_pBuffer));
    std::swap(a.*(&SStreamExchange::m_nCount), b.*(&SStreamExchange::m_nCount));
    std::swap(a.*(&SStreamExchange::m_nCapacity), b.*(&SStreamExchange::m_nCapacity));
    std::swap(a.Priority, b.Priority);
    std::swap(a.RequestID, b.RequestID);
    std::swap(a.MoveMethod, b.MoveMethod);
    std::swap(a.Offset, b.Offset);
  }
};

// A failed creation gives INVALID_HANDLE_VALUE, the one "absent" value that SetIfValid, CloseEvent
// and WaitAny test for.
HANDLE NewEvent(bool manualReset, bool signalled) {
  HANDLE e = CreateEventA(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr);
  return e == nullptr ? INVALID_HANDLE_VALUE : e;
}

void SetIfValid(HANDLE event) {
  if (event != INVALID_HANDLE_VALUE) {
    SetEvent(event);
  }
}

}  // namespace

// Every handle starts absent, so Shutdown from the destructor does nothing harmful on an object
// whose threads never started.
CIOObject::CIOObject()
    : Handle(INVALID_HANDLE_VALUE),
      ReceiveBuffer(0),
      ReceiveStopEvent(INVALID_HANDLE_VALUE),
      ReceiveThreadHandle(INVALID_HANDLE_VALUE),
      ReceiveStartedEvent(INVALID_HANDLE_VALUE),
      ReceiveAvailableEvent(INVALID_HANDLE_VALUE),
      ReceiveRunning(false),
      SendStopEvent(INVALID_HANDLE_VALUE),
      SendThreadHandle(INVALID_HANDLE_VALUE),
      SendStartedEvent(INVALID_HANDLE_VALUE),
      SendPendingEvent(INVALID_HANDLE_VALUE),
      SendIdleEvent(INVALID_HANDLE_VALUE),
      SendRunning(false),
      ReceiveErrorEvent(INVALID_HANDLE_VALUE),
      SendErrorEvent(INVALID_HANDLE_VALUE),
      ThreadExitEvent(INVALID_HANDLE_VALUE),
      m_nSendQueueBytes(0),
      m_bSendQueueFull(false),
      SendRoomEvent(INVALID_HANDLE_VALUE),
      m_nSendHead(0),
      m_nTakenSends(0),
      m_nSpareStreams(0),
      m_nSpareBytes(0),
      m_pSpareStreams{},
      m_nOwnerSpares(0),
      m_pOwnerSpares{},
      m_pSpareReceived(nullptr) {}

CIOObject::~CIOObject() {
  // A worker still running would use the object after it is gone.
  CIOObject::Shutdown();
}

bool CIOObject::IsOpen() { return Handle != INVALID_HANDLE_VALUE; }

const char* CIOObject::GetReceiveThreadName() { return "CIOObject::ReceiveThread"; }

const char* CIOObject::GetSendThreadName() { return "CIOObject::SendThread"; }

// SetLastError(0) keeps a stale code from being reported; when _beginthreadex fails without
// setting one, ERROR_NOT_ENOUGH_MEMORY is returned instead. The worker receives this object as its
// argument.
DWORD CIOObject::StartWorker(unsigned (*proc)(void*), HANDLE& thread) {
  SetLastError(0);
  const uintptr_t h = _beginthreadex(nullptr, 0, proc, this, 0, nullptr);
  if (h == 0) {
    thread = INVALID_HANDLE_VALUE;
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_NOT_ENOUGH_MEMORY;
  }
  thread = reinterpret_cast<HANDLE>(h);
  return 0;
}

// The send worker's events exist before it starts, because it signals SendStartedEvent and waits
// on the stop, pending and exit events at once. Idle and room start signalled, since an empty
// queue is both drained and below its limit. Any failure closes everything through Shutdown.
DWORD CIOObject::StartThreads() {
  ThreadExitEvent = NewEvent(true, false);
  SendStopEvent = NewEvent(true, false);
  SendStartedEvent = NewEvent(false, false);
  SendPendingEvent = NewEvent(true, false);
  SendIdleEvent = NewEvent(true, true);
  SendErrorEvent = NewEvent(true, false);
  SendRoomEvent = NewEvent(true, true);
  // Set before the worker starts, so that its loop runs at least once.
  SendRunning = true;
  DWORD code = StartWorker(&CIOObject::SendThread, SendThreadHandle);
  if (code != 0) {
    Shutdown();
    return code;
  }
  ReceiveStopEvent = NewEvent(true, false);
  ReceiveStartedEvent = NewEvent(false, false);
  ReceiveAvailableEvent = NewEvent(true, false);
  ReceiveErrorEvent = NewEvent(true, false);
  ReceiveRunning = true;
  code = StartWorker(&CIOObject::ReceiveThread, ReceiveThreadHandle);
  if (code != 0) {
    Shutdown();
    return code;
  }
  AwaitWorkersStarted();
  return 0;
}

// Both workers run once they have set their started events; the events
// exist only during a start.
void CIOObject::AwaitWorkersStarted() {
  WaitForSingleObject(SendStartedEvent, INFINITE);
  CloseEvent(SendStartedEvent);
  WaitForSingleObject(ReceiveStartedEvent, INFINITE);
  CloseEvent(ReceiveStartedEvent);
}

// Reuses the events that StopThreads leaves open and keeps both queues. The exit and stop events
// are reset first, or the new workers and any waiting caller would see the old workers' end.
DWORD CIOObject::RestartThreads() {
  ResetEvent(ThreadExitEvent);
  ResetEvent(SendStopEvent);
  SendStartedEvent = NewEvent(false, false);
  DWORD code = StartWorker(&CIOObject::SendThread, SendThreadHandle);
  if (code != 0) {
    SetIfValid(ThreadExitEvent);
    StopThreads();
    return code;
  }
  ResetEvent(ReceiveStopEvent);
  ReceiveStartedEvent = NewEvent(false, false);
  code = StartWorker(&CIOObject::ReceiveThread, ReceiveThreadHandle);
  if (code != 0) {
    StopThreads();
    return code;
  }
  AwaitWorkersStarted();
  return 0;
}

// Both stop events are set before either wait, so the two workers wind down together. The started
// events are closed in case a start failed before AwaitWorkersStarted.
void CIOObject::StopThreads() {
  SetIfValid(SendStopEvent);
  SetIfValid(ReceiveStopEvent);
  for (HANDLE* thread : {&SendThreadHandle, &ReceiveThreadHandle}) {
    if (*thread != INVALID_HANDLE_VALUE) {
      WaitForSingleObject(*thread, INFINITE);
      CloseHandle(*thread);
      *thread = INVALID_HANDLE_VALUE;
    }
  }
  CloseEvent(SendStartedEvent);
  CloseEvent(ReceiveStartedEvent);
}

// Events are closed only after StopThreads has waited for the workers, which use them.
void CIOObject::Shutdown() {
  StopThreads();
  CloseEvent(ReceiveErrorEvent);
  CloseEvent(ReceiveAvailableEvent);
  CloseEvent(ThreadExitEvent);
  CloseEvent(SendErrorEvent);
  CloseEvent(SendIdleEvent);
  CloseEvent(SendPendingEvent);
  CloseEvent(SendRoomEvent);
  CloseEvent(SendStopEvent);
  CloseEvent(ReceiveStopEvent);
  ReceiveRunning = false;
  SendRunning = false;
  SendQueue.Lock();
  // Clears the nulled slots before the head, so RemoveAll meets only slots that still hold
  // streams.
  DropTakenSendSlots();
  SendQueue.RemoveAll();
  m_nSendQueueBytes = 0;
  m_bSendQueueFull = false;
  FreeSpareStreams();
  SendQueue.Unlock();
  ReceiveQueue.Lock();
  ReceiveQueue.RemoveAll();
  delete m_pSpareReceived;
  m_pSpareReceived = nullptr;
  ReceiveQueue.Unlock();
  ReceiveBuffer.Reset();
}

// As written here it returns false, so the receive loop ends on its first test.
bool CIOObject::WaitForReceiveWork() { return false; }

bool CIOObject::WaitForSendWork() {
  const HANDLE handles[] = {SendStopEvent, SendPendingEvent, ThreadExitEvent};
  // WaitForMultipleObjects reports the lowest signalled index, so a set stop event outranks
  // pending work. The other worker's exit, or a failed wait, also ends this worker.
  return WaitAny(handles, 3, INFINITE) == 1;
}

bool CIOObject::ReceiveOne() { return false; }

// As written here it returns false, which makes SendThread stop after its first stream.
bool CIOObject::SendOne(CStream&) { return false; }

int CIOObject::ReservedHook1() { return 0; }

void CIOObject::ReservedHook2() {}

void CIOObject::ReservedHook3() {}

// Each stream is sent without SendQueue's lock, so callers can queue meanwhile. The lock is taken
// again to count the stream out and recycle it, together with any streams TakeContinuingSend took
// during that send. A false from SendOne ends the worker.
unsigned CIOObject::SendThread(void* arg) {
  CIOObject* self = static_cast<CIOObject*>(arg);
  SetCurrentThreadName(self->GetSendThreadName());
  SetEvent(self->SendStartedEvent);
  while (self->SendRunning) {
    if (!self->WaitForSendWork()) {
      break;
    }
    self->SendQueue.Lock();
    CStream* stream;
    bool stop = false;
    while ((stream = self->TakeSendHead()) != nullptr) {
      self->SendQueue.Unlock();
      const bool more = self->SendOne(*stream);
      self->SendQueue.Lock();
      self->FinishSent(stream);
      for (int i = 0; i < self->m_nTakenSends; ++i) {
        self->FinishSent(self->m_pTakenSends[i]);
      }
      self->m_nTakenSends = 0;
      if (!more) {
        self->SendQueue.Unlock();
        stop = true;
        break;
      }
    }
    if (stop) {
      break;
    }
    // The queue is empty and locked: the idle state follows it at once.
    ResetEvent(self->SendPendingEvent);
    SetEvent(self->SendIdleEvent);
    self->SendQueue.Unlock();
  }
  // This event is manual-reset and stays set, so later waits in QueueForSending and
  // WaitSendDrained return at once until RestartThreads resets it.
  SetEvent(self->ThreadExitEvent);
  return 1;
}

unsigned CIOObject::ReceiveThread(void* arg) {
  CIOObject* self = static_cast<CIOObject*>(arg);
  SetCurrentThreadName(self->GetReceiveThreadName());
  SetEvent(self->ReceiveStartedEvent);
  // An empty receive is skipped; a false from any of the three tests ends the worker.
  while (self->ReceiveRunning && self->WaitForReceiveWork() && self->ReceiveOne()) {
    if (self->ReceiveBuffer.GetCount() > 0) {
      self->QueueReceiveBuffer();
    }
  }
  SetEvent(self->ThreadExitEvent);
  return 1;
}

// The one spare that TakeReceived may keep is taken under ReceiveQueue's lock, because
// TakeReceived sets it on the caller's thread.
void CIOObject::QueueReceiveBuffer() {
  ReceiveQueue.Lock();
  CStream* received = m_pSpareReceived;
  m_pSpareReceived = nullptr;
  ReceiveQueue.Unlock();
  if (received == nullptr) {
    received = new CStream(0);
  }
  // The bytes move into the queued stream; ReceiveBuffer takes over the
  // block the spare brought (an owner's earlier block) for the next receive.
  SStreamExchange::Swap(*received, ReceiveBuffer);
  // Clears the count and header fields that came with the spare before the next receive writes
  // into ReceiveBuffer.
  ReceiveBuffer.Reset();
  ReceiveQueue.Lock();
  // The pointer itself goes in: the queue owns the stream.
  ReceiveQueue.CScalarArray<CStream*>::Add(received);
  // Stays set until TakeReceived empties the queue.
  SetEvent(ReceiveAvailableEvent);
  ReceiveQueue.Unlock();
}

// The caller must hold SendQueue's lock. Taken slots are nulled and left before m_nSendHead, and
// removal is deferred so each take does not shift the array. For example, with 100 slots and the
// head reaching 64, 128 >= 100, so 64 slots go and 36 remain; with 200 slots, compaction waits
// until the head reaches 100.
CStream* CIOObject::TakeSendHead() {
  const int count = SendQueue.GetCount();
  if (m_nSendHead >= count) {
    DropTakenSendSlots();
    return nullptr;
  }
  CStream* stream = SendQueue[m_nSendHead];
  SendQueue[m_nSendHead] = nullptr;
  ++m_nSendHead;
  if (m_nSendHead >= 64 && m_nSendHead * 2 >= count) {
    DropTakenSendSlots();
  }
  return stream;
}

// Takes the next queued stream only when it has the default MoveMethod, a zero Offset and at most
// maxBytes bytes, and only up to kMaxTakenSends streams. SendThread finishes the streams recorded
// here after the current SendOne returns.
CStream* CIOObject::TakeContinuingSend(uint64_t maxBytes) {
  if (m_nTakenSends >= kMaxTakenSends) {
    return nullptr;
  }
  CStream* stream = nullptr;
  SendQueue.Lock();
  // The lock is needed because QueueForSending may insert a new stream at the head meanwhile.
  if (m_nSendHead < SendQueue.GetCount()) {
    const CStream* next = SendQueue[m_nSendHead];
    if (next->MoveMethod == CStream::kDefaultMoveMethod && next->Offset == 0 &&
        static_cast<uint64_t>(next->GetCount()) <= maxBytes) {
      stream = TakeSendHead();
      m_pTakenSends[m_nTakenSends++] = stream;
    }
  }
  SendQueue.Unlock();
  return stream;
}

// Runs under SendQueue's lock. The full flag is set above kSendQueueLimit and cleared only at or
// below kSendQueueResume, so blocked senders wake only once the queue has drained that far.
void CIOObject::FinishSent(CStream* stream) {
  m_nSendQueueBytes -= static_cast<uint64_t>(stream->GetCount());
  if (m_bSendQueueFull && m_nSendQueueBytes <= kSendQueueResume) {
    m_bSendQueueFull = false;
    SetIfValid(SendRoomEvent);
  }
  RecycleStream(stream);
}

// Taking from the top yields the warmest stream, because TakeSpareBatch reverses the batch.
CStream* CIOObject::PopSpareStream() {
  // Owner's thread, without SendQueue's lock.
  return m_nOwnerSpares > 0 ? m_pOwnerSpares[--m_nOwnerSpares] : nullptr;
}

// For example, shared spares A, B, C with C newest fill the owner pool as C, B, A; the reversal
// gives A, B, C, so PopSpareStream returns C first.
void CIOObject::TakeSpareBatch() {
  // Under SendQueue's lock: the most recently finished (warmest) first.
  while (m_nOwnerSpares < kOwnerSpares && m_nSpareStreams > 0) {
    CStream* stream = m_pSpareStreams[--m_nSpareStreams];
    m_nSpareBytes -= stream->GetCapacity();
    m_pOwnerSpares[m_nOwnerSpares++] = stream;
  }
  // The warmest goes out first.
  for (int i = 0, j = m_nOwnerSpares - 1; i < j; ++i, --j) {
    std::swap(m_pOwnerSpares[i], m_pOwnerSpares[j]);
  }
}

void CIOObject::RecycleStream(CStream* stream) {
  // The subtraction keeps m_nSpareBytes at or below kSpareSendBytes without overflow. For example,
  // with 40 bytes of room left, a stream of capacity 32 is kept and one of 48 is deleted.
  if (m_nSpareStreams < kSpareStreams && stream->GetCapacity() <= kSpareSendBytes - m_nSpareBytes) {
    m_nSpareBytes += stream->GetCapacity();
    m_pSpareStreams[m_nSpareStreams++] = stream;
  } else {
    delete stream;
  }
}

// m_nSpareBytes counts only the shared pool, because TakeSpareBatch subtracts what it moves to the
// owner pool.
void CIOObject::FreeSpareStreams() {
  while (m_nSpareStreams > 0) {
    delete m_pSpareStreams[--m_nSpareStreams];
  }
  while (m_nOwnerSpares > 0) {
    delete m_pOwnerSpares[--m_nOwnerSpares];
  }
  m_nSpareBytes = 0;
}

void CIOObject::DropTakenSendSlots() {
  if (m_nSendHead > 0) {
    // The slots hold no streams any more: remove the pointers only.
    SendQueue.CScalarArray<CStream*>::RemoveAt(0, m_nSendHead);
    m_nSendHead = 0;
  }
}

// The caller keeps its stream. The call fails on a closed handle or an empty stream, and it may
// block in QueueForSending while the queue is over its limit.
DWORD CIOObject::Send(const CStream& stream) {
  if (!IsOpen()) {
    return ERROR_BAD_DEVICE;
  }
  if (stream.GetCount() == 0) {
    return RPC_X_BYTE_COUNT_TOO_SMALL;
  }
  // The copy is made outside the lock, into a recycled stream when there is
  // one (its block is reused when large enough).
  CStream* copy = PopSpareStream();
  if (copy != nullptr) {
    *copy = stream;
  } else {
    copy = new CStream(stream);
  }
  QueueForSending(copy);
  return 0;
}

// The stream is left reset on every path, including failure. On success its bytes leave without a
// copy.
DWORD CIOObject::SendAndReset(CStream& stream) {
  const DWORD code = !IsOpen()                ? ERROR_BAD_DEVICE
                     : stream.GetCount() == 0 ? RPC_X_BYTE_COUNT_TOO_SMALL
                                              : 0;
  if (code != 0) {
    stream.Reset();
    return code;
  }
  // The stream's block and header move into the queue; the stream takes the
  // block of a recycled one in exchange.
  CStream* moved = PopSpareStream();
  if (moved == nullptr) {
    moved = new CStream();
  }
  SStreamExchange::Swap(*moved, stream);
  stream.Reset();
  QueueForSending(moved);
  return 0;
}

// For example, queued Priorities 1, 3, 3, 5 and a new 3 give the fourth place, before the 5.
void CIOObject::QueueForSending(CStream* stream) {
  SendQueue.Lock();
  // Behind every queued stream whose Priority is less than or equal to this
  // one's, so equal priorities leave in the order they were sent.
  const int place = SortedPosition(m_nSendHead, SendQueue.GetCount(), [&](int i) {
    return stream->Priority < SendQueue[i]->Priority;
  });
  SendQueue.CScalarArray<CStream*>::InsertAt(place, stream);  // the queue owns it
  // Bytes count from queuing until FinishSent, so the limit covers the stream being sent. It is
  // soft: the stream is queued even when this makes the queue full.
  m_nSendQueueBytes += static_cast<uint64_t>(stream->GetCount());
  const bool full = m_nSendQueueBytes > kSendQueueLimit;
  if (full && !m_bSendQueueFull) {
    m_bSendQueueFull = true;
    ResetEvent(SendRoomEvent);
  }
  // These are set under the lock with which SendThread resets them, so new work cannot be lost
  // between the worker's last take and its going idle.
  SetEvent(SendPendingEvent);
  ResetEvent(SendIdleEvent);
  // The owner pool is refilled only once it is empty, reusing this lock hold.
  if (m_nOwnerSpares == 0) {
    TakeSpareBatch();
  }
  SendQueue.Unlock();
  if (full) {
    // The stream is queued; wait for room, or for the end of the workers
    // (which would never make room).
    const HANDLE handles[] = {SendStopEvent, ThreadExitEvent, SendRoomEvent};
    // Returns at once if any of these events has been closed.
    WaitAny(handles, 3, INFINITE);
  }
}

uint64_t CIOObject::GetSendQueueBytes() {
  SendQueue.Lock();
  const uint64_t bytes = m_nSendQueueBytes;
  SendQueue.Unlock();
  return bytes;
}

// Only SendIdleEvent gives 0, and only when neither stop nor exit is set, since a lower signalled
// index wins. A failed wait also gives ERROR_OPERATION_ABORTED.
DWORD CIOObject::WaitSendDrained(DWORD timeout) {
  const HANDLE handles[] = {SendStopEvent, ThreadExitEvent, SendIdleEvent};
  const DWORD r = WaitAny(handles, 3, timeout);
  if (r == 2) {
    return 0;
  }
  if (r == WAIT_TIMEOUT) {
    return WAIT_TIMEOUT;
  }
  return ERROR_OPERATION_ABORTED;
}

DWORD CIOObject::WaitForSendIdle(DWORD timeout) {
  if (!IsOpen()) {
    return ERROR_BAD_DEVICE;
  }
  const DWORD r = WaitSendDrained(timeout);
  // After the drain, the oldest queued send error is returned, or 0 if there is none.
  return r == 0 ? PopSendError() : r;
}

// Does not wait: it returns ERROR_INVALID_OPERATION when nothing with this id has arrived. With
// duplicate ids, the earliest arrival is taken first.
DWORD CIOObject::TakeReceived(CStream& stream, int id) {
  ReceiveQueue.Lock();
  const int count = ReceiveQueue.GetCount();
  for (int i = 0; i < count; ++i) {
    CStream* received = ReceiveQueue[i];
    if (received->RequestID == id) {
      // The caller's old bytes leave with the queued stream, which is kept
      // (one at most, of moderate size) so its block serves a later receive.
      SStreamExchange::Swap(stream, *received);
      // Only the pointer is removed here; the stream is kept or deleted just below.
      ReceiveQueue.CScalarArray<CStream*>::RemoveAt(i, 1);
      if (m_pSpareReceived == nullptr && received->GetCapacity() <= kSpareBytes) {
        m_pSpareReceived = received;
      } else {
        delete received;
      }
      // Stays set while any stream waits, including one for another id.
      if (ReceiveQueue.GetCount() == 0) {
        ResetEvent(ReceiveAvailableEvent);
      }
      ReceiveQueue.Unlock();
      return 0;
    }
  }
  ReceiveQueue.Unlock();
  return ERROR_INVALID_OPERATION;
}

void CIOObject::PushReceiveError(DWORD code) {
  ReceiveErrors.Lock();
  ReceiveErrors.Add(code);
  // Set inside the lock, so PopError's reset on an empty list cannot hide a new error.
  SetIfValid(ReceiveErrorEvent);
  ReceiveErrors.Unlock();
}

void CIOObject::PushSendError(DWORD code) {
  SendErrors.Lock();
  SendErrors.Add(code);
  SetIfValid(SendErrorEvent);
  SendErrors.Unlock();
}

namespace {

// Errors leave in arrival order, and 0 means none. The event is reset when the list empties, so a
// set event means errors are waiting.
DWORD PopError(CScalarMThreadArray<unsigned long>& list, HANDLE event) {
  list.Lock();
  unsigned long code = 0;
  if (!list.RemoveHead(code)) {
    code = 0;
  }
  if (list.GetCount() == 0 && event != INVALID_HANDLE_VALUE) {
    ResetEvent(event);
  }
  list.Unlock();
  return static_cast<DWORD>(code);
}

}  // namespace

DWORD CIOObject::PopReceiveError() { return PopError(ReceiveErrors, ReceiveErrorEvent); }

DWORD CIOObject::PopSendError() { return PopError(SendErrors, SendErrorEvent); }

// Without text, returns the library's text for the code; otherwise returns text with the code's
// text appended.
CStrA CIOObject::GetErrorText(DWORD code, const char* text) {
  if (text == nullptr) {
    return ::GetErrorText(code);
  }
  CStrA message(text);
  AppendErrorText(message, code);
  return message;
}

// Returns the index of the lowest signalled handle, WAIT_TIMEOUT, or WAIT_FAILED. An absent handle
// gives WAIT_FAILED at once, without waiting.
DWORD CIOObject::WaitAny(const HANDLE* handles, DWORD count, DWORD timeout) {
  for (DWORD i = 0; i < count; ++i) {
    if (handles[i] == INVALID_HANDLE_VALUE || handles[i] == nullptr) {
      return WAIT_FAILED;
    }
  }
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (r == WAIT_TIMEOUT) {
    return WAIT_TIMEOUT;
  }
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
    return r - WAIT_OBJECT_0;
  }
  return WAIT_FAILED;
}

// Marks the event absent, so Shutdown can run again, as the destructor does after an explicit
// call.
void CIOObject::CloseEvent(HANDLE& event) {
  if (event != INVALID_HANDLE_VALUE) {
    CloseHandle(event);
    event = INVALID_HANDLE_VALUE;
  }
}
