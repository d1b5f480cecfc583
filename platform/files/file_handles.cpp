// CreateFileW on drive paths, and the calls on file handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/errors.h"
#include "platform/base/time.h"
#include "platform/devio/device_model.h"
#include "platform/files/file_api.h"

namespace winhost::files {
namespace {

// The Unix epoch in FILETIME units of 100 ns: FileTimeOf adds it and TimespecOf takes it off.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The reverse of FileTimeOf. Times before the Unix epoch become the epoch itself, as the unsigned
// difference would wrap. 15000000 units after the epoch give 1 s and 500000000 ns.
timespec TimespecOf(const FILETIME& time) {
  const std::uint64_t value = FileTimeToUInt64(time);
  const std::uint64_t since_epoch = value > kUnixEpochAsFileTime ? value - kUnixEpochAsFileTime : 0;
  timespec out{};
  out.tv_sec = static_cast<time_t>(since_epoch / 10000000ull);
  out.tv_nsec = static_cast<long>((since_epoch % 10000000ull) * 100);
  return out;
}

// A file of a drive, opened by CreateFileW. Operations complete at once at the file position.
class DriveFile : public devio::DeviceFile {
 public:
  // Takes over the descriptor, which is closed with the last reference to the object. A call that
  // holds the object from Lookup therefore keeps the descriptor open until it returns.
  explicit DriveFile(int fd) : fd_(fd) {}
  ~DriveFile() override { ::close(fd_); }
  const char* Kind() const override { return "file"; }

  int fd() const { return fd_; }

  // Reads until the buffer is full, the file ends or an error occurs, since one host read may
  // return less than asked. Bytes read before an error are still counted in the completion.
  DWORD StartRead(const devio::IoRequest& request) override {
    auto* out = static_cast<char*>(request.buffer);
    DWORD done = 0;
    DWORD status = ERROR_SUCCESS;
    while (done < request.capacity) {
      const ssize_t got = ::read(fd_, out + done, request.capacity - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        // The object holds an open descriptor, so EBADF means it was not opened for reading.
        // ErrorFromErrno would call the handle invalid.
        status = errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
        break;
      }
      // The end of the file is no error: the status stays ERROR_SUCCESS and the count may be 0.
      if (got == 0) break;
      done += static_cast<DWORD>(got);
    }
    devio::CompleteRequest(request, status, done);
    return status;
  }

  // Repeats the host write until all bytes are out, because one call may take only a part. A
  // length of 0 completes at once with success.
  DWORD StartWrite(const devio::IoRequest& request, const void* data, DWORD length) override {
    const auto* in = static_cast<const char*>(data);
    DWORD done = 0;
    DWORD status = ERROR_SUCCESS;
    while (done < length) {
      const ssize_t put = ::write(fd_, in + done, length - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        status = errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
        break;
      }
      done += static_cast<DWORD>(put);
    }
    devio::CompleteRequest(request, status, done);
    return status;
  }

  // Files take no control codes, but the request is completed with the error all the same, as in
  // reads and writes.
  DWORD StartControl(const devio::IoRequest& request, DWORD, const void*, DWORD) override {
    devio::CompleteRequest(request, ERROR_INVALID_FUNCTION, 0);
    return ERROR_INVALID_FUNCTION;
  }

  // Reads and writes are complete when they return, so there is never a pending request to cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }

 private:
  int fd_;
};

// A handle to another kind of object counts as invalid too. The last error is set here, so callers
// just return their failure value.
std::shared_ptr<DriveFile> Lookup(HANDLE handle) {
  auto file = LookupHandleAs<DriveFile>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

int OpenFlags(DWORD access, DWORD disposition) {
  const bool read = (access & (GENERIC_READ | 0x1u)) != 0;  // GENERIC_READ or FILE_READ_DATA
  const bool write = (access & (GENERIC_WRITE | FILE_APPEND_DATA | 0x2u)) != 0;
  // O_NONBLOCK keeps the open from waiting on a pipe. CreateDriveFile clears it again once it
  // knows it has a regular file.
  int flags = O_CLOEXEC | O_NONBLOCK;
  // Access that asks for neither reading nor writing opens read-only, which is enough for size and
  // time queries.
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // Appending is forced only if it is the sole write right. With GENERIC_WRITE as well, writes go
  // to the file position.
  if ((access & FILE_APPEND_DATA) != 0 && (access & (GENERIC_WRITE | 0x2u)) == 0) flags |= O_APPEND;
  switch (disposition) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      flags |= O_TRUNC;
      break;
    // OPEN_EXISTING needs no flag: without O_CREAT a missing file fails with ENOENT.
    default:
      break;
  }
  return flags;
}

}  // namespace

// Parts below 100 ns are dropped: 1 s and 250 ns become 10000002 units after the epoch.
FILETIME FileTimeOf(const timespec& time) {
  return UInt64ToFileTime(kUnixEpochAsFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ull +
                          static_cast<std::uint64_t>(time.tv_nsec) / 100);
}

// Takes the code as an argument so that callers can save errno before cleaning up. ENOENT becomes
// a missing file here; callers that can tell a missing folder check for it themselves.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The descriptor is only lent: it stays owned by the file object and must not be closed or kept
// beyond the handle. Other handles give -1, with no last error set here.
int DriveFileDescriptor(HANDLE file) {
  auto drive_file = LookupHandleAs<DriveFile>(file);
  return drive_file ? drive_file->fd() : -1;
}

// Folders and special files are sorted out before the open, and the opened descriptor is checked
// once more. The last error is set on success too, so callers must judge by the handle.
HANDLE CreateDriveFile(LPCWSTR file_name, DWORD desired_access, DWORD creation_disposition,
                       DWORD flags_and_attributes) {
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string host;
  if (DWORD error = ResolveDrivePath(file_name, &host); error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat before {};
  // Must be known before the open, since afterwards a file just created by OPEN_ALWAYS looks like
  // one that was there. stat follows links, so a link to a folder is treated as a folder.
  const bool existed = ::stat(host.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    // What remains for a folder is OPEN_EXISTING or OPEN_ALWAYS together with
    // FILE_FLAG_BACKUP_SEMANTICS.
    if ((flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) == 0 || creation_disposition == CREATE_NEW ||
        creation_disposition == CREATE_ALWAYS || creation_disposition == TRUNCATE_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // The desired access plays no part here: the host opens folders for reading only.
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<DriveFile>(fd));
  }
  if (existed && !S_ISREG(before.st_mode)) {
    // Pipes, sockets and device nodes are no files of a drive.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  int flags = OpenFlags(desired_access, creation_disposition);
  // A link as the last part of the path then fails with ELOOP, which becomes ERROR_ACCESS_DENIED.
  // Links in the folders before it are still followed.
  if ((flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0) flags |= O_NOFOLLOW;
  // The mode counts only if the open creates the file. An existing file keeps its permissions even
  // with FILE_FLAG_OWNER_ONLY.
  const mode_t mode = (flags_and_attributes & FILE_FLAG_OWNER_ONLY) != 0 ? 0600 : 0644;
  const int fd = ::open(host.c_str(), flags, mode);
  if (fd < 0) {
    // Saved first, because the folder check below may change errno.
    const int error = errno;
    std::error_code fs_error;
    // The host reports ENOENT for a missing file and for a missing folder alike. With C:\None\x
    // the parent is no folder, so the path is at fault; with C:\Data\none it is the file.
    if (error == ENOENT &&
        !std::filesystem::is_directory(std::filesystem::path(host).parent_path(), fs_error)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(ErrorFromErrno(error));
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat info {};
  // The name may have come to mean something else since the stat above, so the open descriptor
  // itself is checked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // From here on the file object owns the descriptor and closes it.
  HANDLE handle = InsertHandle(std::make_shared<DriveFile>(fd));
  const bool reports_existing = creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
  SetLastError(existed && reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace winhost::files

using winhost::files::ErrorFromErrno;

// Works out the target from the start, the current position or the end, then makes one absolute
// seek. Positions beyond the end are allowed.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD move_method) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  int whence = SEEK_SET;
  switch (move_method) {
    case FILE_BEGIN:
      whence = SEEK_SET;
      break;
    case FILE_CURRENT:
      whence = SEEK_CUR;
      break;
    case FILE_END:
      whence = SEEK_END;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // The end is found by seeking there, after which the old position is restored, so a refused move
  // leaves the file where it was.
  const off_t current = ::lseek(drive_file->fd(), 0, SEEK_CUR);
  const off_t end = ::lseek(drive_file->fd(), 0, SEEK_END);
  ::lseek(drive_file->fd(), current, SEEK_SET);
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? current : end;
  // At position 3 a move by -4 is refused, as 4 > 3, while -3 reaches the start.
  if (distance.QuadPart < 0 && -distance.QuadPart > base) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  const off_t position = ::lseek(drive_file->fd(), base + distance.QuadPart, SEEK_SET);
  if (position < 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (new_position != nullptr) new_position->QuadPart = position;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD move_method) {
  LARGE_INTEGER move{};
  // Without a high half the distance is sign-extended, so -3 stays -3. With one, the low half is
  // taken as unsigned so that its sign can't spill over the high half: high -1 and low 0xFFFFFFFD
  // also make -3.
  move.QuadPart =
      distance_high != nullptr
          ? static_cast<LONGLONG>((static_cast<std::uint64_t>(static_cast<DWORD>(*distance_high)) << 32) |
                                  static_cast<DWORD>(distance))
          : distance;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(file, move, &position, move_method)) return INVALID_SET_FILE_POINTER;
  if (distance_high != nullptr) *distance_high = position.u.HighPart;
  // A low half of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so callers need the cleared error to
  // tell a valid position from a failure.
  SetLastError(ERROR_SUCCESS);
  return position.u.LowPart;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat info {};
  if (::fstat(drive_file->fd(), &info) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  // The host gives folders a size of their own, which is reported as 0.
  size->QuadPart = S_ISDIR(info.st_mode) ? 0 : info.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (size_high != nullptr) *size_high = static_cast<DWORD>(size.u.HighPart);
  // As in SetFilePointer, the low half can equal the failure value, and only the cleared error
  // tells them apart.
  SetLastError(ERROR_SUCCESS);
  return size.u.LowPart;
}

// Makes the current position the end: the file is cut if it was longer and filled up with zeros if
// it was shorter. The position itself does not move.
BOOL SetEndOfFile(HANDLE file) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  const off_t position = ::lseek(drive_file->fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(drive_file->fd(), position) != 0) {
    // For a file not open for writing the host reports EBADF or EINVAL. Both mean missing access
    // here, not a bad handle or parameter.
    SetLastError(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  ::fsync(drive_file->fd());
  return TRUE;
}

// Folders opened through CreateFileW are drive files too and count as disk. The last error is left
// alone on success.
DWORD GetFileType(HANDLE file) {
  if (winhost::LookupHandleAs<winhost::files::DriveFile>(file)) return FILE_TYPE_DISK;
  SetLastError(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  struct stat info {};
  if (::fstat(drive_file->fd(), &info) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  // The host keeps no creation time in stat: the last status change stands for it.
  if (creation != nullptr) *creation = winhost::files::FileTimeOf(info.st_ctim);
  if (last_access != nullptr) *last_access = winhost::files::FileTimeOf(info.st_atim);
  if (last_write != nullptr) *last_write = winhost::files::FileTimeOf(info.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write) {
  auto drive_file = winhost::files::Lookup(file);
  if (!drive_file) return FALSE;
  timespec times[2];
  // UTIME_OMIT makes the host leave that time as it is, so a null argument changes nothing. The
  // first entry is the access time and the second the write time, in the order futimens expects.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_nsec = UTIME_OMIT;
  if (last_access != nullptr) times[0] = winhost::files::TimespecOf(*last_access);
  if (last_write != nullptr) times[1] = winhost::files::TimespecOf(*last_write);
  if (::futimens(drive_file->fd(), times) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}
