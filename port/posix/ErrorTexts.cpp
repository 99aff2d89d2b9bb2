// Message texts of the error codes the system can produce.

#include <cstring>

#include "port/Port.h"

namespace {

// Pairs an error code with its constant message text.
struct SMessage {
  DWORD code;
  const char* text;
};

// Sorted by code. Each text ends in "\r\n", as the caller expects.
constexpr SMessage kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation.\r\n"},
    {11, "The format is not supported.\r\n"},
    {ERROR_INVALID_DATA, "The data is not valid.\r\n"},
    {ERROR_OUTOFMEMORY, "Memory ran out before the operation could complete.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to a different disk drive.\r\n"},
    {ERROR_WRITE_FAULT, "The device could not write the data.\r\n"},
    {ERROR_READ_FAULT, "The device could not read the data.\r\n"},
    {ERROR_GEN_FAILURE, "The device or file system reported an input or output error.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_LOCK_VIOLATION, "Part of the file is locked by another process.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file has been reached.\r\n"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_BROKEN_PIPE, "The other end of the pipe has been closed.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed is too small.\r\n"},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label syntax is not valid.\r\n"},
    {ERROR_NEGATIVE_SEEK, "The file pointer cannot be moved before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty.\r\n"},
    {ERROR_BAD_PATHNAME, "The path is not valid.\r\n"},
    {ERROR_ALREADY_EXISTS, "The file cannot be created because it already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or path is too long.\r\n"},
    {ERROR_FILE_TOO_LARGE, "The file is too large for the file system.\r\n"},
    {WAIT_TIMEOUT, "The wait timed out.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DIRECTORY, "The folder name is not valid.\r\n"},
    {ERROR_OPERATION_ABORTED, "The operation was aborted.\r\n"},
    {ERROR_IO_INCOMPLETE, "The input or output operation has not completed yet.\r\n"},
    {ERROR_IO_PENDING, "The input or output operation is in progress.\r\n"},
    {ERROR_NOACCESS, "A memory location passed to the system is not valid.\r\n"},
    {1160, "The source is empty.\r\n"},
    {ERROR_NOT_FOUND, "The element was not found.\r\n"},
    {1200, "The device or file is not open.\r\n"},
    {1392, "The file is damaged and cannot be read.\r\n"},
    {1413, "The index is out of range.\r\n"},
    {1616, "The requested record or field does not exist.\r\n"},
    {1760, "The entry already exists.\r\n"},
    {1782, "The byte count is too small.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved.\r\n"},
    {1813, "The program file carries no version record.\r\n"},
    {2013, "A required label or field is not present.\r\n"},
    {ERROR_INVALID_OPERATION, "The operation is not valid here.\r\n"},
    {5023, "The object is not in the right state for the requested operation.\r\n"},
    {6848,
     "The database is missing under its name: a conversion or replacement was interrupted and "
     "left its _TEMP or _BACKUP files beside it. \"kvoodb recover\" completes or undoes it.\r\n"},
    {6849,
     "An interrupted change of the database must first be rolled back from the journal (.KVJ) "
     "beside it, and the database files cannot be written here.\r\n"},
    {6850,
     "Temporary files of an interrupted conversion (_TEMP) are in the way. \"kvoodb recover\" "
     "removes them.\r\n"},
    {6861,
     "The journal (.KVJ) of an interrupted change of the database is damaged (cut short or "
     "altered): the change cannot be rolled back and the database may be torn. The journal is "
     "kept and nothing was written; run \"kvoodb recover\", which reports what it found.\r\n"},
    {6862,
     "The journal (.KVJ) beside the database was written for another database, or for larger "
     "files: it is not applied, and it is kept.\r\n"},
    {6863,
     "A symbolic link stands at the name of the database's journal (.KVJ): it is neither "
     "followed nor removed, and the database is not opened until the link is gone.\r\n"},
    {6864,
     "The deleted elements were not removed: another program has the database open. The next "
     "close that has the database to itself removes them.\r\n"},
    {8227, "A size limit was exceeded or a length does not match.\r\n"},
    {8238, "Two copies of the same data do not match.\r\n"},
};

}  // namespace

// Scans the whole table for code and copies the first matching text into buffer, terminator
// included. It returns the length without the terminator, or 0 with the last error set. On success
// the last error is left as the caller had it.
DWORD GetSystemMessageA(DWORD code, char* buffer, DWORD size) {
  for (const SMessage& m : kMessages) {
    if (m.code != code) continue;
    size_t length = std::strlen(m.text);
    // buffer needs one byte more than the length for the terminator. "Access is denied.\r\n" has
    // length 19, so a size of 19 fails and 20 succeeds. A null buffer fails whatever size is
    // given.
    if (buffer == nullptr || length >= size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, m.text, length + 1);
    // The returned count includes the trailing "\r\n".
    return static_cast<DWORD>(length);
  }
  // An unknown code reports ERROR_NOT_FOUND, which itself has a text in the table.
  SetLastError(ERROR_NOT_FOUND);
  return 0;
}
