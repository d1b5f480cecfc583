// Streams of the runtime over files of the drives, with the text mode's line ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"

namespace crt {
namespace {

// The state of one stream: its descriptor and, in text mode, a byte read ahead after a carriage return.
struct Stream {
  // Belongs to the stream once OpenStream succeeds; StreamClose closes it.
  int fd = -1;
  bool text = true;
  // An int, so that the byte 0xFF, stored as 255, differs from the empty mark -1.
  int held = -1;  // a byte read ahead, or -1
};

// Delivers the held byte first, then makes at most one successful read, so a short count is normal
// and 0 means the end of the file. An error after the held byte returns that byte instead of
// losing it.
ssize_t ReadRaw(Stream& stream, char* buffer, std::size_t size) {
  std::size_t done = 0;
  if (stream.held >= 0 && size > 0) {
    buffer[done++] = static_cast<char>(stream.held);
    stream.held = -1;
  }
  while (done < size) {
    const ssize_t got = ::read(stream.fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    break;
  }
  return static_cast<ssize_t>(done);
}

// Translates in place: `out` never passes `i`, so no unread byte is overwritten. "a\r\nb" comes
// back as the 3 bytes "a\nb"; a carriage return without a line feed after it is kept.
ssize_t StreamRead(void* cookie, char* buffer, std::size_t size) {
  Stream& stream = *static_cast<Stream*>(cookie);
  const ssize_t got = ReadRaw(stream, buffer, size);
  if (got <= 0 || !stream.text) return got;
  // "\r\n" becomes "\n"; a carriage return at the end of the chunk looks at the next byte.
  std::size_t out = 0;
  for (ssize_t i = 0; i < got; ++i) {
    if (buffer[i] != '\r') {
      buffer[out++] = buffer[i];
      continue;
    }
    if (i + 1 < got) {
      // Drops the carriage return only; the next round copies the line feed.
      if (buffer[i + 1] == '\n') continue;
      buffer[out++] = '\r';
      continue;
    }
    // The pair may be split between two chunks, so one more byte is fetched. Either branch stores
    // a byte, so a chunk of just "\r" never yields 0, which stdio would take for the end of the
    // file.
    char next = 0;
    ssize_t more = 0;
    do {
      more = ::read(stream.fd, &next, 1);
    } while (more < 0 && errno == EINTR);
    if (more == 1 && next == '\n') {
      buffer[out++] = '\n';
    } else {
      buffer[out++] = '\r';
      // The slot is free here, since ReadRaw emptied it at the start of this call. The next read
      // delivers this byte first.
      if (more == 1) stream.held = static_cast<unsigned char>(next);
    }
  }
  return static_cast<ssize_t>(out);
}

// A write may take only part of the data, so the loop continues from where it stopped. On false,
// some bytes may already be in the file.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reports the caller's size, not the translated one, because stdio counts the bytes it passed in:
// "a\nb" writes 4 bytes and returns 3.
ssize_t StreamWrite(void* cookie, const char* buffer, std::size_t size) {
  Stream& stream = *static_cast<Stream*>(cookie);
  if (!stream.text) return WriteAll(stream.fd, buffer, size) ? static_cast<ssize_t>(size) : -1;
  std::string translated;
  translated.reserve(size + size / 16 + 1);
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\n') translated.push_back('\r');
    translated.push_back(buffer[i]);
  }
  return WriteAll(stream.fd, translated.data(), translated.size()) ? static_cast<ssize_t>(size) : -1;
}

int StreamSeek(void* cookie, off64_t* position, int whence) {
  Stream& stream = *static_cast<Stream*>(cookie);
  off64_t base = *position;
  // The descriptor stands one byte past what the reader has seen. With the descriptor at 10 and a
  // byte held, a relative seek by 0 becomes -1 and lands on 9.
  if (whence == SEEK_CUR && stream.held >= 0) base -= 1;  // the byte read ahead is not consumed yet
  const off64_t result = ::lseek64(stream.fd, base, whence);
  if (result < 0) return -1;
  // Cleared only after the seek succeeded, so a failed one leaves the byte to be read.
  stream.held = -1;
  *position = result;
  return 0;
}

int StreamClose(void* cookie) {
  auto* stream = static_cast<Stream*>(cookie);
  const int result = ::close(stream->fd);
  delete stream;
  return result;
}

struct Mode {
  int flags = 0;
  bool text = true;
  bool append = false;
  // Stays false on each early return of ParseMode, so a half-parsed mode is refused.
  bool valid = false;
};

// The first letter picks the access and the creation flags, the later ones adjust them: "w+b"
// gives O_RDWR with O_CREAT and O_TRUNC, and binary. `access` is kept apart because access modes
// are values, not bits: "+" has to replace O_WRONLY, not be or-ed into it.
Mode ParseMode(const WCHAR* mode) {
  Mode out;
  if (mode == nullptr) return out;
  int access = 0;
  switch (*mode) {
    case u'r':
      access = O_RDONLY;
      break;
    case u'w':
      access = O_WRONLY;
      out.flags = O_CREAT | O_TRUNC;
      break;
    case u'a':
      access = O_WRONLY;
      out.flags = O_CREAT | O_APPEND;
      out.append = true;
      break;
    default:
      return out;
  }
  // Whatever follows a comma, such as a "ccs=" encoding, is accepted and has no effect.
  for (const WCHAR* at = mode + 1; *at != 0 && *at != u','; ++at) {
    switch (*at) {
      case u'+':
        access = O_RDWR;
        break;
      case u't':
        out.text = true;
        break;
      case u'b':
        out.text = false;
        break;
      case u'x':
        out.flags |= O_EXCL;
        break;
      // These letters are accepted without effect; an unlisted one makes the whole mode invalid.
      case u'N':
      case u'S':
      case u'R':
      case u'T':
      case u'D':
      case u' ':
        break;
      default:
        return out;
    }
  }
  out.flags |= access | O_CLOEXEC;
  out.valid = true;
  return out;
}

// On success the FILE owns the Stream and the descriptor. On failure the Stream is deleted but the
// descriptor stays open and remains the caller's.
std::FILE* OpenStream(int fd, const Mode& mode) {
  auto* stream = new Stream{fd, mode.text, -1};
  const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
  // Tells stdio only which directions are allowed. Creating, truncating and appending are
  // properties of the descriptor, so "r+" serves every read-write mode.
  const char* host_mode = (mode.flags & O_ACCMODE) == O_RDONLY   ? "r"
                          : (mode.flags & O_ACCMODE) == O_WRONLY ? "w"
                                                                 : "r+";
  std::FILE* file = ::fopencookie(stream, host_mode, functions);
  if (file == nullptr) {
    delete stream;
    errno = ENOMEM;
  }
  return file;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EACCES;
  }
}

}  // namespace

std::FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
  const Mode parsed = ParseMode(mode);
  if (path == nullptr || !parsed.valid) {
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (DWORD error = winhost::files::ResolveDrivePath(path, &host); error != ERROR_SUCCESS) {
    errno = ErrnoOf(error);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO without a peer, before fstat can refuse it.
  // It is cleared once the file is known to be a regular one.
  const int fd = ::open(host.c_str(), parsed.flags | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = OpenStream(fd, parsed);
  if (file == nullptr) ::close(fd);
  return file;
}

std::FILE* _wfdopen(int fd, const WCHAR* mode) {
  Mode parsed = ParseMode(mode);
  if (fd < 0 || !parsed.valid) {
    errno = EINVAL;
    return nullptr;
  }
  if (parsed.append) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  // The descriptor's real access replaces the one in `mode`: "r" on a read-write descriptor gives
  // a stream that can also write. Creation flags have no effect here, as nothing is opened.
  parsed.flags = (parsed.flags & ~O_ACCMODE) | (::fcntl(fd, F_GETFL) & O_ACCMODE);
  return OpenStream(fd, parsed);
}

// On success the handle is closed and the caller owns only the new descriptor; on failure the
// handle stays open and is still the caller's. Of `flags`, only _O_APPEND is looked at.
int _open_osfhandle(std::intptr_t handle, int flags) {
  const int own = winhost::files::DriveFileDescriptor(reinterpret_cast<HANDLE>(handle));
  if (own < 0) {
    errno = EBADF;
    return -1;
  }
  const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  if ((flags & _O_APPEND) != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  return fd;
}

}  // namespace crt
