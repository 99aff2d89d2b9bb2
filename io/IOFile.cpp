#include "io/IOFile.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "lib/CriticalSectionLock.h"
#include "lib/ErrorText.h"

namespace {

constexpr uint64_t kMaxPosition = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr DWORD kAttributeMask = 0x3FFF;

// position + offset, kept within [0, 2^63 - 1].
uint64_t Move(uint64_t position, int64_t offset) {
  if (position > kMaxPosition) {
    position = kMaxPosition;
  }
  if (offset < 0) {
    const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;  // no overflow at INT64_MIN
    return back >= position ? 0 : position - back;
  }
  const uint64_t ahead = static_cast<uint64_t>(offset);
  return ahead >= kMaxPosition - position ? kMaxPosition : position + ahead;
}

// Waits for a transfer that was cancelled to complete, so that neither its
// buffer nor its event is released while the system still refers to them.
void CancelAndSettle(HANDLE file, OVERLAPPED* overlapped) {
  CancelIo(file);
  DWORD ignored = 0;
  GetOverlappedResult(file, overlapped, &ignored, TRUE);
}

void SetOffset(OVERLAPPED* overlapped, uint64_t position) {
  overlapped->Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  overlapped->OffsetHigh = static_cast<DWORD>(position >> 32);
}

}  // namespace

CIOFile::CIOFile()
    : FileSize(0),
      ReadPosition(0),
      WritePosition(0),
      ReadRequestEvent(INVALID_HANDLE_VALUE),
      NextRequestID(0xFFFFFFFFu) {
  InitializeCriticalSection(&ReadLock);
  InitializeCriticalSection(&WriteLock);
}

CIOFile::CIOFile(const char* name, DWORD access, DWORD disposition, DWORD share, DWORD attributes,
                 DWORD* result)
    : CIOFile() {
  const DWORD code = Open(name, access, disposition, share, attributes);
  if (result != nullptr) {
    *result = code;
  }
}

CIOFile::~CIOFile() {
  Close();
  DeleteCriticalSection(&WriteLock);
  DeleteCriticalSection(&ReadLock);
}

const char* CIOFile::GetReceiveThreadName() { return "CIOFile::ReceiveThread"; }

const char* CIOFile::GetSendThreadName() { return "CIOFile::SendThread"; }

uint32_t CIOFile::NewRequestSeed() {
  // The tick count mixed with a per-process counter (splitmix64), so that
  // two opens within one tick still start from different identifiers.
  static std::atomic<uint64_t> opens{0};
  uint64_t x = (static_cast<uint64_t>(GetTickCount()) << 32) ^
               (opens.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<uint32_t>(x);
}

DWORD CIOFile::Open(const char* name, DWORD access, DWORD disposition, DWORD share,
                    DWORD attributes) {
  if (IsOpen()) {
    Close();
  }
  // Codes left over from an earlier file say nothing about this one.
  SendErrors.LockedRemoveAll();
  ReceiveErrors.LockedRemoveAll();
  if (name == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  SetLastError(0);
  const HANDLE file = CreateFileA(name, access, share, nullptr, disposition,
                                  (attributes & kAttributeMask) | FILE_FLAG_OVERLAPPED, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    const DWORD code = GetLastError();
    // A file that could not be created is named: the caller may show only
    // the folder's refusal, or the name of another file it was working on.
    const bool creates =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    if (creates && code == ERROR_ACCESS_DENIED &&
        GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES) {
      SetErrorDetailF(code, "%s could not be created.", name);
    }
    return code != 0 ? code : ERROR_INVALID_HANDLE;
  }
  Handle = file;
  DWORD high = 0;
  SetLastError(0);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != 0) {
    const DWORD code = GetLastError();
    Close();
    return code;
  }
  FileSize = (static_cast<uint64_t>(high) << 32) | low;
  ReadPosition = 0;
  WritePosition = 0;
  NextRequestID = NewRequestSeed();
  ReadRequestEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ReadRequestEvent == nullptr) {
    ReadRequestEvent = INVALID_HANDLE_VALUE;
  }
  const DWORD code = StartThreads();
  if (code != 0) {
    Close();
    return code;
  }
  return 0;
}

bool CIOFile::Close() {
  if (IsOpen()) {
    // Every queued stream is written before the workers stop; a write error
    // stays in the list for PopSendError.
    WaitSendDrained(INFINITE);
  }
  Shutdown();
  // Requests nobody waits for any more would be answered after a new Open.
  ReadRequests.LockedRemoveAll();
  CloseEvent(ReadRequestEvent);
  bool closed = false;
  if (Handle != INVALID_HANDLE_VALUE) {
    closed = CloseHandle(Handle) != FALSE;
    Handle = INVALID_HANDLE_VALUE;
  }
  return closed;
}

uint64_t CIOFile::ApplyReadRule(uint64_t position, uint64_t fileSize, int64_t offset,
                                DWORD method) {
  uint64_t result;
  switch (method) {
    case FILE_BEGIN:
      result = offset < 0 ? 0 : static_cast<uint64_t>(offset);
      break;
    case FILE_CURRENT:
      result = Move(position, offset);
      break;
    case FILE_END:
      result = offset > 0 ? fileSize : Move(fileSize, offset);
      break;
    default:
      return position;
  }
  return result < fileSize ? result : fileSize;
}

uint64_t CIOFile::ApplyWriteRule(uint64_t position, uint64_t fileSize, int64_t offset,
                                 DWORD method) {
  switch (method) {
    case FILE_BEGIN:
      return offset < 0 ? 0 : static_cast<uint64_t>(offset);
    case FILE_CURRENT:
      return Move(position, offset);
    case FILE_END:
      return Move(fileSize, offset);
    default:
      return position;
  }
}

DWORD CIOFile::Read(CStream& stream, DWORD size) {
  int id = 0;
  DWORD code = QueueRead(stream, size, &id);
  return code != 0 ? code : WaitRead(stream, id);
}

DWORD CIOFile::QueueRead(const CStream& where, DWORD size, int* id) {
  if (!IsOpen()) {
    return ERROR_BAD_DEVICE;
  }
  // Queued writes first, so the read sees them; their errors stay queued for
  // the caller's own WaitForSendIdle.
  WaitSendDrained(INFINITE);
  if (FileSize == 0) {
    return ERROR_SOURCE_ELEMENT_EMPTY;
  }
  if (size == 0) {
    return RPC_X_BYTE_COUNT_TOO_SMALL;
  }
  if (size > static_cast<DWORD>(std::numeric_limits<int>::max())) {
    return ERROR_INVALID_PARAMETER;  // more than one stream can hold
  }
  SReadRequest request;
  request.RequestID = NextRequestID++;
  request.MoveMethod = where.MoveMethod;
  request.Offset = where.Offset;
  request.Size = size;
  ReadRequests.Lock();
  ReadRequests.Add(request);
  SetEvent(ReadRequestEvent);
  ReadRequests.Unlock();
  *id = static_cast<int>(request.RequestID);
  return 0;
}

DWORD CIOFile::WaitRead(CStream& stream, int id) {
  // ThreadExitEvent last: once the receive worker has ended, nobody answers.
  const HANDLE handles[] = {ReceiveStopEvent, ReceiveAvailableEvent, ReceiveErrorEvent,
                            ThreadExitEvent};
  for (;;) {
    const DWORD woken = WaitAny(handles, 4, INFINITE);
    if (woken != 1 && woken != 2) {
      return ERROR_OPERATION_ABORTED;
    }
    // A result, or an error: the result is looked for first, since the
    // error may be that of a later request.
    if (TakeReceived(stream, id) == 0) {
      return 0;
    }
    if (woken == 2 || WaitAny(&handles[2], 1, 0) == 0) {
      // Requests are answered in order and this one has no result: the
      // oldest error is its own.
      return PopReceiveError();
    }
    // Only results of other requests are queued: pause briefly instead of
    // spinning on the event they keep set.
    const HANDLE ends[] = {ReceiveStopEvent, ReceiveErrorEvent, ThreadExitEvent};
    const DWORD r = WaitAny(ends, 3, 1);
    if (r == 0 || r == 2 || r == WAIT_FAILED) {
      return ERROR_OPERATION_ABORTED;
    }
  }
}

uint64_t CIOFile::SeekRead(int64_t offset, DWORD method) {
  if (!IsOpen()) {
    return ReadPosition;
  }
  const HANDLE handles[] = {ReceiveStopEvent, ReceiveAvailableEvent, ReceiveErrorEvent,
                            ThreadExitEvent};
  for (;;) {
    ReadRequests.Lock();
    const int pending = ReadRequests.GetCount();
    ReadRequests.Unlock();
    if (pending == 0) {
      break;
    }
    const DWORD r = WaitAny(handles, 4, INFINITE);
    if (r != 1 && r != 2) {
      return ReadPosition;
    }
    // The events that woke us may stay set: pause briefly before looking again.
    const HANDLE ends[] = {ReceiveStopEvent, ThreadExitEvent};
    if (WaitAny(ends, 2, 1) != WAIT_TIMEOUT) {
      return ReadPosition;
    }
  }
  CCriticalSectionLock lock(&ReadLock);
  ReadPosition = ApplyReadRule(ReadPosition, FileSize, offset, method);
  return ReadPosition;
}

void CIOFile::SeekWrite(int64_t offset, DWORD method) {
  WritePosition = ApplyWriteRule(WritePosition, FileSize, offset, method);
}

DWORD CIOFile::SetLength(uint64_t length) {
  if (!IsOpen()) {
    return ERROR_BAD_DEVICE;
  }
  WaitSendDrained(INFINITE);
  CCriticalSectionLock writeLock(&WriteLock);
  CCriticalSectionLock readLock(&ReadLock);
  LONG high = static_cast<LONG>(static_cast<uint32_t>(length >> 32));
  SetLastError(0);
  const DWORD low =
      SetFilePointer(Handle, static_cast<LONG>(static_cast<uint32_t>(length)), &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0) {
    return GetLastError();
  }
  if (!SetEndOfFile(Handle)) {
    return GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
  }
  FileSize = length;
  if (ReadPosition > length) {
    ReadPosition = length;
  }
  if (WritePosition > length) {
    WritePosition = length;
  }
  return 0;
}

bool CIOFile::WaitForReceiveWork() {
  const HANDLE handles[] = {ReceiveStopEvent, ReadRequestEvent, ThreadExitEvent};
  return WaitAny(handles, 3, INFINITE) == 1;
}

bool CIOFile::ReceiveOne() {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) {
    PushReceiveError(GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Under ReadLock: taking the request, position, transfer and the advance
  // of ReadPosition. The lock is taken before the request leaves the queue,
  // so that SeekRead, which waits for an empty queue and then takes the
  // lock, always comes after this read. The outcome is reported once the
  // lock is left.
  DWORD code = 0;
  bool fault = false;    // the transfer failed: what the system still holds is cancelled
  bool stopped = false;  // the worker was told to stop during the transfer
  DWORD transferred = 0;
  {
    CCriticalSectionLock lock(&ReadLock);
    SReadRequest request;
    ReadRequests.Lock();
    if (!ReadRequests.RemoveHead(request)) {
      ResetEvent(ReadRequestEvent);
      ReadRequests.Unlock();
      CloseHandle(done);
      return true;
    }
    if (ReadRequests.GetCount() == 0) {
      ResetEvent(ReadRequestEvent);
    }
    ReadRequests.Unlock();
    const uint64_t size = FileSize;
    const uint64_t position = ApplyReadRule(ReadPosition, size, request.Offset, request.MoveMethod);
    ReadPosition = position;
    // No more than the file holds from the position on: a large request on a
    // small file takes no large block. At the end one byte is asked for, which
    // the system answers with its end-of-file code.
    DWORD bytes = request.Size;
    if (position < size && size - position < bytes) {
      bytes = static_cast<DWORD>(size - position);
    } else if (position >= size) {
      bytes = 1;
    }
    ReceiveBuffer.ReserveEmpty(static_cast<int>(bytes));
    ReceiveBuffer.RequestID = static_cast<int>(request.RequestID);
    ReceiveBuffer.Offset = request.Offset;
    ReceiveBuffer.MoveMethod = request.MoveMethod;
    OVERLAPPED overlapped{};
    SetOffset(&overlapped, position);
    overlapped.hEvent = done;
    if (!ReadFile(Handle, ReceiveBuffer.GetBuffer(), bytes, &transferred, &overlapped)) {
      code = GetLastError();
      if (code == ERROR_IO_PENDING) {
        code = 0;
        const HANDLE handles[] = {ReceiveStopEvent, done};
        if (WaitAny(handles, 2, INFINITE) != 1) {
          CancelAndSettle(Handle, &overlapped);
          stopped = true;
        } else if (!GetOverlappedResult(Handle, &overlapped, &transferred, FALSE)) {
          code = GetLastError();
          fault = true;
        }
      } else {
        fault = true;
      }
      if (fault && code == 0) {
        code = ERROR_READ_FAULT;
      }
    }
    if (code == 0 && !stopped) {
      if (transferred > bytes) {
        transferred = bytes;
      }
      if (transferred == 0) {
        // A read that delivers nothing is the end of the file; without an
        // answer the caller would wait for ever.
        code = ERROR_HANDLE_EOF;
      } else {
        ReadPosition = position + transferred;
      }
    }
  }
  if (code != 0) {
    PushReceiveError(code);
    if (fault) {
      CancelIo(Handle);
    }
  }
  CloseHandle(done);
  if (stopped || code != 0) {
    ReceiveBuffer.Reset();
  } else {
    ReceiveBuffer.SetSize(static_cast<int>(transferred), false);
  }
  return !stopped;
}

bool CIOFile::SendOne(CStream& stream) {
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (done == nullptr) {
    // The stream cannot be written; the owner learns it from the next flush.
    PushSendError(GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
    return true;
  }
  // The streams queued behind this one that continue it go to the system in
  // the same transfer: one large write costs it far less per byte than many
  // small ones. They continue where the one before them ends, so only this
  // stream's write rule moves the position.
  static_assert(kMaxTakenSends + 1 <= static_cast<int>(MAX_WRITE_SEGMENTS));
  FILE_WRITE_SEGMENT segments[kMaxTakenSends + 1];
  DWORD count = 0;
  uint64_t bytes = 0;
  for (const CStream* next = &stream; next != nullptr;
       next = bytes < kGatheredWriteBytes ? TakeContinuingSend(kGatheredWriteBytes - bytes)
                                          : nullptr) {
    segments[count] = {next->GetBuffer(), static_cast<DWORD>(next->GetCount())};
    bytes += segments[count++].bytes;
  }
  bool stopped = false;
  {
    CCriticalSectionLock lock(&WriteLock);
    WritePosition = ApplyWriteRule(WritePosition, FileSize, stream.Offset, stream.MoveMethod);
    DWORD gathered = 0;  // bytes of the gathered transfer that count as written
    if (count > 1) {
      DWORD written = 0;
      if (WriteSegments(segments, count, done, &written, &stopped) != 0 && !stopped) {
        // Only the streams written whole count; the one the failure falls in
        // is tried again on its own below and reports it.
        for (DWORD i = 0; i < count && gathered + segments[i].bytes <= written; ++i) {
          gathered += segments[i].bytes;
        }
        AdvanceWritePosition(gathered);
      } else {
        gathered = written;
      }
    }
    // What the gathered transfer did not write goes stream by stream: a failed
    // write costs only its own stream, whose code is reported, and the next
    // stream goes on at the position the last successful write left.
    for (DWORD i = 0; i < count && !stopped; ++i) {
      const DWORD size = segments[i].bytes;
      DWORD at = std::min(gathered, size);
      gathered -= at;
      DWORD code = 0;
      // The system may write fewer bytes than asked: the rest follows at once.
      while (at < size && code == 0 && !stopped) {
        const FILE_WRITE_SEGMENT rest = {static_cast<const unsigned char*>(segments[i].buffer) + at,
                                         size - at};
        DWORD transferred = 0;
        code = WriteSegments(&rest, 1, done, &transferred, &stopped);
        if (code == 0 && transferred == 0) {
          code = ERROR_WRITE_FAULT;  // no progress: do not loop for ever
        }
        at += transferred;
      }
      if (code != 0 && !stopped) {
        PushSendError(code);
        CancelIo(Handle);
      }
    }
  }
  CloseHandle(done);
  return !stopped;
}

void CIOFile::AdvanceWritePosition(uint64_t bytes) {
  WritePosition += bytes;
  if (WritePosition > FileSize) {
    FileSize = WritePosition.load();
  }
}

DWORD CIOFile::WriteSegments(const FILE_WRITE_SEGMENT* segments, DWORD count, HANDLE done,
                             DWORD* transferred, bool* stopped) {
  OVERLAPPED overlapped{};
  SetOffset(&overlapped, WritePosition);
  overlapped.hEvent = done;
  ResetEvent(done);
  *transferred = 0;
  DWORD code = 0;
  if (!WriteFileSegments(Handle, segments, count, transferred, &overlapped)) {
    code = GetLastError();
    if (code == ERROR_IO_PENDING) {
      const HANDLE handles[] = {SendStopEvent, done};
      if (WaitAny(handles, 2, INFINITE) != 1) {
        CancelAndSettle(Handle, &overlapped);
        *transferred = 0;
        *stopped = true;
        return ERROR_OPERATION_ABORTED;
      }
      code = 0;
      if (!GetOverlappedResult(Handle, &overlapped, transferred, FALSE)) {
        code = GetLastError();
        if (code == 0) {
          code = ERROR_WRITE_FAULT;
        }
      }
    } else if (code == 0) {
      code = ERROR_WRITE_FAULT;
    }
  }
  uint64_t asked = 0;
  for (DWORD i = 0; i < count; ++i) {
    asked += segments[i].bytes;
  }
  *transferred = static_cast<DWORD>(std::min<uint64_t>(*transferred, asked));
  if (code == 0) {
    AdvanceWritePosition(*transferred);
  }
  return code;
}
