// Files: opening with access, share mode and disposition; overlapped and
// plain transfers; size, file pointer and end of file; pending transfers
// injected through the system-call table. The share-mode locks themselves
// are in ShareMode.cpp, the read-only attribute in FileOps.cpp.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "port/Port.h"
#include "port/Syscalls.h"
#include "port/posix/Errors.h"
#include "port/posix/FilesByName.h"
#include "port/posix/Object.h"
#include "port/posix/Paths.h"
#include "port/posix/ShareMode.h"

namespace kvport {
namespace {

// OVERLAPPED::Internal holds the transfer's error code (0 for success) or,
// while the transfer is pending, this marker (no error code is this large).
constexpr ULONG_PTR kTransferPending = ULONG_PTR{1} << 40;

// The buffers of one transfer, in file order (a read has one).
struct SSegment {
  char* data;
  DWORD bytes;
};

struct SPendingTransfer {
  OVERLAPPED* overlapped;
  std::vector<SSegment> segments;
  int64_t offset;
  bool isWrite;
  // The transfer's event, held by its own reference: the owner may close
  // its handle while the transfer is pending.
  CWaitable* event = nullptr;
  std::thread::id issuer;  // the thread that started it (CancelIo's scope)
  bool cancelled = false;  // guarded by CFile::m_Mutex
  bool finished = false;   // guarded by CFile::m_Mutex
  std::thread worker;
};

class CFile : public CObject {
 public:
  CFile(int fd, DWORD access) : CObject(Kind::kFile), m_Fd(fd), m_Access(access) {}
  ~CFile() override;

  BOOL Close() override;
  BOOL Transfer(bool isWrite, const SSegment* segments, DWORD count, DWORD* transferred,
                OVERLAPPED* ov);
  BOOL GetResult(OVERLAPPED* ov, DWORD* transferred, bool wait);
  // Cancels the pending transfers the calling thread started, and waits
  // until they have completed.
  void CancelOwn();
  // Cancels every pending transfer (the handle is being closed).
  void CancelAll();

  const int m_Fd;
  const DWORD m_Access;
  std::atomic<int64_t> m_Position{0};  // the file pointer

 private:
  static DWORD DoTransfer(int fd, bool isWrite, const SSegment* segments, DWORD count,
                          int64_t offset, DWORD* done);
  void CompletePending(SPendingTransfer* p);
  void ReapFinishedLocked(std::list<SPendingTransfer>* finished);
  // Cancels the pending transfers `which` selects and joins their workers.
  template <typename Which>
  void Cancel(Which which);

  std::mutex m_Mutex;
  std::condition_variable m_Changed;      // a pending transfer was cancelled or completed
  std::list<SPendingTransfer> m_Pending;  // guarded by m_Mutex
  bool m_Closed = false;                  // guarded by m_Mutex
};

CFile::~CFile() {
  if (!m_Closed) Close();
}

BOOL CFile::Close() {
  CancelAll();
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Closed) return TRUE;
  m_Closed = true;
  // Close may report a deferred write error; the descriptor is gone either way.
  if (PortGetSyscalls().close(m_Fd) != 0 && errno != EINTR) return FailFromErrno("close");
  return TRUE;
}

DWORD CFile::DoTransfer(int fd, bool isWrite, const SSegment* segments, DWORD count, int64_t offset,
                        DWORD* done) {
  const SPortSyscalls& sys = PortGetSyscalls();
  // A table whose pwrite was replaced but not its pwritev writes segment by
  // segment, so that a replaced pwrite sees every byte written.
  const bool vectored =
      isWrite && count > 1 &&
      (sys.pwrite == PortDefaultSyscalls().pwrite || sys.pwritev != PortDefaultSyscalls().pwritev);
  DWORD total = 0;
  DWORD first = 0;  // the first segment not wholly transferred
  DWORD skip = 0;   // its bytes already transferred
  while (first < count) {
    if (skip == segments[first].bytes) {
      ++first;
      skip = 0;
      continue;
    }
    char* at = segments[first].data + skip;
    const size_t rest = segments[first].bytes - skip;
    long n;
    if (vectored && first + 1 < count) {
      struct iovec v[MAX_WRITE_SEGMENTS];
      int k = 0;
      v[k++] = {at, rest};
      for (DWORD i = first + 1; i < count; ++i) v[k++] = {segments[i].data, segments[i].bytes};
      n = sys.pwritev(fd, v, k, offset + total);
    } else {
      n = isWrite ? sys.pwrite(fd, at, rest, offset + total)
                  : sys.pread(fd, at, rest, offset + total);
    }
    if (n < 0) {
      *done = total;
      return ErrnoFailure(isWrite ? "write" : "read");
    }
    if (n == 0) {
      if (isWrite) {
        *done = total;
        return ERROR_DISK_FULL;
      }
      break;  // end of file
    }
    total += static_cast<DWORD>(n);
    // Past the segments the call has finished.
    for (size_t left = static_cast<size_t>(n); left > 0 && first < count;) {
      const size_t part = std::min<size_t>(left, segments[first].bytes - skip);
      skip += static_cast<DWORD>(part);
      left -= part;
      if (skip == segments[first].bytes && left > 0) {
        ++first;
        skip = 0;
      }
    }
  }
  *done = total;
  if (!isWrite && total == 0 && count > 0 && segments[0].bytes > 0) return ERROR_HANDLE_EOF;
  return ERROR_SUCCESS;
}

BOOL CFile::Transfer(bool isWrite, const SSegment* segments, DWORD count, DWORD* transferred,
                     OVERLAPPED* ov) {
  if (transferred != nullptr) *transferred = 0;
  if (!(m_Access & (isWrite ? GENERIC_WRITE : GENERIC_READ))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  uint64_t bytes = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (segments[i].data == nullptr && segments[i].bytes > 0) {
      SetLastError(ERROR_NOACCESS);
      return FALSE;
    }
    bytes += segments[i].bytes;
  }
  if (bytes > UINT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ov == nullptr) {
    // Plain transfer at the file pointer.
    DWORD done = 0;
    DWORD error = DoTransfer(m_Fd, isWrite, segments, count, m_Position.load(), &done);
    m_Position.fetch_add(done);
    if (transferred != nullptr) *transferred = done;
    if (error == ERROR_HANDLE_EOF) return TRUE;  // a plain read at the end reads 0 bytes
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
    return TRUE;
  }

  uint64_t offset = (static_cast<uint64_t>(ov->OffsetHigh) << 32) | ov->Offset;
  if (offset > static_cast<uint64_t>(INT64_MAX) - bytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ov->hEvent != nullptr && !ResetEvent(ov->hEvent)) return FALSE;

  DWORD delay = 0;
  if (auto hook = PortGetSyscalls().pendingMs)
    delay = hook(static_cast<CObject*>(this), isWrite, offset, static_cast<DWORD>(bytes));
  if (delay != 0) {
    CWaitable* event = nullptr;
    if (ov->hEvent != nullptr) {
      event = static_cast<CWaitable*>(FromHandle(ov->hEvent, Kind::kEvent));
      if (event == nullptr) return FALSE;
      event->AddRef();
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    ov->Internal = kTransferPending;
    ov->InternalHigh = 0;
    m_Pending.emplace_back();
    SPendingTransfer* p = &m_Pending.back();
    p->overlapped = ov;
    p->segments.assign(segments, segments + count);
    p->offset = static_cast<int64_t>(offset);
    p->isWrite = isWrite;
    p->event = event;
    p->issuer = std::this_thread::get_id();
    p->worker = std::thread([this, p, delay] {
      {
        std::unique_lock<std::mutex> wait(m_Mutex);
        auto stop = [p] { return p->cancelled; };
        if (delay == INFINITE)
          m_Changed.wait(wait, stop);
        else
          m_Changed.wait_for(wait, std::chrono::milliseconds(delay), stop);
      }
      CompletePending(p);
    });
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }

  DWORD done = 0;
  DWORD error = DoTransfer(m_Fd, isWrite, segments, count, static_cast<int64_t>(offset), &done);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ov->Internal = error;
    ov->InternalHigh = done;
  }
  if (transferred != nullptr) *transferred = done;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (ov->hEvent != nullptr) SetEvent(ov->hEvent);
  return TRUE;
}

void CFile::CompletePending(SPendingTransfer* p) {
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    cancelled = p->cancelled;
  }
  DWORD done = 0;
  DWORD error = ERROR_OPERATION_ABORTED;
  if (!cancelled) {
    error = DoTransfer(m_Fd, p->isWrite, p->segments.data(), static_cast<DWORD>(p->segments.size()),
                       p->offset, &done);
  }
  // The result, the event and the mark that the worker may be joined change
  // together: once the owner can see the result, the event is set and the
  // worker touches neither the OVERLAPPED nor the event any more, so the
  // owner may reuse or close both at once.
  CWaitable* event = p->event;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    p->overlapped->Internal = error;
    p->overlapped->InternalHigh = done;
    if (event != nullptr) SignalWaitable(event);
    p->event = nullptr;
    p->finished = true;
  }
  m_Changed.notify_all();
  if (event != nullptr) event->Release();
}

void CFile::ReapFinishedLocked(std::list<SPendingTransfer>* finished) {
  for (auto it = m_Pending.begin(); it != m_Pending.end();) {
    auto next = std::next(it);
    if (it->finished) finished->splice(finished->end(), m_Pending, it);
    it = next;
  }
}

BOOL CFile::GetResult(OVERLAPPED* ov, DWORD* transferred, bool wait) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  if (ov->Internal == kTransferPending) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    m_Changed.wait(lock, [ov] { return ov->Internal != kTransferPending; });
  }
  DWORD error = static_cast<DWORD>(ov->Internal);
  if (transferred != nullptr) *transferred = static_cast<DWORD>(ov->InternalHigh);
  std::list<SPendingTransfer> finished;
  ReapFinishedLocked(&finished);
  lock.unlock();
  for (auto& p : finished) p.worker.join();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

template <typename Which>
void CFile::Cancel(Which which) {
  std::list<SPendingTransfer> cancelled;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
      auto next = std::next(it);
      if (which(*it)) {
        it->cancelled = true;
        cancelled.splice(cancelled.end(), m_Pending, it);
      }
      it = next;
    }
  }
  m_Changed.notify_all();
  for (auto& p : cancelled) p.worker.join();
}

// Like the service it stands for, CancelIo reaches only the calling thread's
// transfers: a worker that gives up after a failure must not abort the
// transfers another worker has in flight on the same handle.
void CFile::CancelOwn() {
  const std::thread::id self = std::this_thread::get_id();
  Cancel([self](const SPendingTransfer& p) { return p.issuer == self; });
}

void CFile::CancelAll() {
  Cancel([](const SPendingTransfer&) { return true; });
}

CFile* FileFromHandle(HANDLE h) { return static_cast<CFile*>(FromHandle(h, Kind::kFile)); }

// A folder that others may write to but not delete from (the temporary
// folder): names in it may have been planted by another user.
bool IsSharedStickyFolder(const std::string& folder) {
  struct stat st;
  return PortGetSyscalls().stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

DWORD OpenDescriptor(const char* name, DWORD access, DWORD disposition, DWORD attributes,
                     int* fdOut, bool* existed) {
  const SPortSyscalls& sys = PortGetSyscalls();
  bool wantsWrite = (access & GENERIC_WRITE) != 0;
  bool creates =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (truncates && !wantsWrite) return ERROR_ACCESS_DENIED;

  // Writers are opened for reading too, where allowed, so that they can hold
  // their share-mode locks.
  int flags = wantsWrite ? O_RDWR : O_RDONLY;
  flags |= O_NONBLOCK;  // a name that turns out to be a pipe must not block the open
  bool shared = creates && IsSharedStickyFolder(ParentFolder(name));
  bool noFollow = shared || (attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  if (noFollow) flags |= O_NOFOLLOW;
  unsigned mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (creates) {
      fd = sys.open(name, flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        *existed = false;
        break;
      }
      if (errno != EEXIST) break;
      if (disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    }
    *existed = true;
    fd = sys.open(name, flags, 0);
    if (fd < 0 && errno == EACCES && wantsWrite) {
      fd = sys.open(name, (flags & ~O_RDWR) | O_WRONLY, 0);
    }
    if (fd < 0 && errno == ENOENT && creates) continue;  // removed meanwhile: create it
    break;
  }
  if (fd < 0) {
    if (errno == ELOOP && shared) return ERROR_ACCESS_DENIED;
    if (errno == ELOOP && noFollow) return ERROR_CANT_RESOLVE_FILENAME;  // a link
    return LookupFailure("open", name);
  }
  *fdOut = fd;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace kvport

using namespace kvport;

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* sa,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (access & (GENERIC_READ | GENERIC_WRITE)) == 0 || templateFile != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  bool existed = false;
  DWORD error = OpenDescriptor(name, access, disposition, flagsAndAttributes, &fd, &existed);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  const SPortSyscalls& sys = PortGetSyscalls();
  auto fail = [&](DWORD code) {
    sys.close(fd);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  struct stat st;
  if (sys.fstat(fd, &st) != 0) return fail(ErrnoFailure("fstat", name));
  bool writes = (access & GENERIC_WRITE) != 0;
  if (S_ISDIR(st.st_mode) && (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) && !writes &&
      disposition == OPEN_EXISTING) {
    // A folder, opened to flush its entries: no share modes.
    CFile* folder = new (std::nothrow) CFile(fd, GENERIC_READ);
    if (folder == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(ERROR_SUCCESS);
    return static_cast<CObject*>(folder);
  }
  if (!S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);  // folders, devices, pipes
  bool creates =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if (existed) {
    // The read-only attribute holds for every user, root included.
    if (writes && (st.st_mode & 0222) == 0) return fail(ERROR_ACCESS_DENIED);
    // In a shared folder, never reuse a file another user put there.
    if (creates && st.st_uid != geteuid() && IsSharedStickyFolder(ParentFolder(name)))
      return fail(ERROR_ACCESS_DENIED);
  }
  int accessMode = sys.fcntl_flags(fd) & O_ACCMODE;
  error = ClaimShareMode(fd, accessMode == O_WRONLY, access, share);
  if (error != ERROR_SUCCESS) return fail(error);
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (sys.ftruncate(fd, 0) != 0) return fail(ErrnoFailure("ftruncate", name));
    if ((flagsAndAttributes & FILE_ATTRIBUTE_READONLY) && sys.fchmod(fd, st.st_mode & 07555) != 0)
      return fail(ErrnoFailure("fchmod", name));
  }
  CFile* file = new (std::nothrow) CFile(fd, access);
  if (file == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return static_cast<CObject*>(file);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* transferred, OVERLAPPED* overlapped) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  const SSegment segment{static_cast<char*>(buffer), bytes};
  return f->Transfer(false, &segment, 1, transferred, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* transferred,
               OVERLAPPED* overlapped) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  const SSegment segment{static_cast<char*>(const_cast<void*>(buffer)), bytes};
  return f->Transfer(true, &segment, 1, transferred, overlapped);
}

BOOL WriteFileSegments(HANDLE file, const FILE_WRITE_SEGMENT* segments, DWORD count,
                       DWORD* transferred, OVERLAPPED* overlapped) {
  if (transferred != nullptr) *transferred = 0;
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  if (segments == nullptr || count == 0 || count > MAX_WRITE_SEGMENTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SSegment own[MAX_WRITE_SEGMENTS];
  for (DWORD i = 0; i < count; ++i) {
    own[i] = {static_cast<char*>(const_cast<void*>(segments[i].buffer)), segments[i].bytes};
  }
  return f->Transfer(true, own, count, transferred, overlapped);
}

BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return f->GetResult(overlapped, transferred, wait != FALSE);
}

BOOL CancelIo(HANDLE file) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  f->CancelOwn();
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return INVALID_FILE_SIZE;
  int64_t size = 0;
  if (PortGetSyscalls().fsize(f->m_Fd, &size) != 0) {
    SetLastError(ErrnoFailure("fstat"));
    return INVALID_FILE_SIZE;
  }
  if (high != nullptr) *high = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  SetLastError(ERROR_SUCCESS);  // tells a size whose low part is 0xFFFFFFFF from a failure
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return INVALID_SET_FILE_POINTER;
  int64_t move = distanceHigh != nullptr
                     ? static_cast<int64_t>(
                           (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                           static_cast<uint32_t>(distance))
                     : distance;
  int64_t origin = 0;
  if (method == FILE_CURRENT) {
    origin = f->m_Position.load();
  } else if (method == FILE_END) {
    if (PortGetSyscalls().fsize(f->m_Fd, &origin) != 0) {
      SetLastError(ErrnoFailure("fstat"));
      return INVALID_SET_FILE_POINTER;
    }
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if ((move < 0 && origin + move < 0) || (move > 0 && origin > INT64_MAX - move)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t position = origin + move;
  f->m_Position.store(position);
  if (distanceHigh != nullptr)
    *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetEndOfFile(HANDLE file) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  if (!(f->m_Access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (PortGetSyscalls().ftruncate(f->m_Fd, f->m_Position.load()) != 0)
    return FailFromErrno("ftruncate");
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  if (PortGetSyscalls().fsync(f->m_Fd) != 0) return FailFromErrno("fsync");
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info,
                                DWORD size) {
  CFile* f = FileFromHandle(file);
  if (f == nullptr) return FALSE;
  if (infoClass != FileBasicInfo || info == nullptr || size < sizeof(FILE_BASIC_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD attributes = static_cast<const FILE_BASIC_INFO*>(info)->FileAttributes;
  if (attributes == 0) return TRUE;  // 0 leaves the attributes as they are
  DWORD error = ChangeReadOnly(f->m_Fd, attributes);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
