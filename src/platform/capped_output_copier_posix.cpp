/*
 * Drains a pipe into a file from a worker thread, and goes on draining once the file has reached
 * its cap. start() makes the data pipe and a second pipe for waking, writes the first line, then
 * launches run(); from there on only that thread writes the file and updates its size. finish()
 * sends one byte through the wake pipe and joins.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <system_error>

#include "platform/capped_output_copier.h"
#include "platform/cloexec_pipe.h"

namespace captions {
namespace {

// Says why through `error`, when the caller asks; false.
bool report(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

CappedOutputCopier::CappedOutputCopier(UniqueFd file, off_t cap, std::string_view full_note)
    : file_(std::move(file)), cap_(cap), full_note_(full_note) {}

std::unique_ptr<CappedOutputCopier> CappedOutputCopier::start(UniqueFd file, off_t cap, std::string_view first_line,
                                                              std::string_view full_note, std::string* error) {
  std::unique_ptr<CappedOutputCopier> copier(new CappedOutputCopier(std::move(file), cap, full_note));
  if (!make_cloexec_pipe(copier->read_end_, copier->write_end_) ||
      !make_cloexec_pipe(copier->wake_read_, copier->wake_write_)) {
    report(error, std::string("cannot make a pipe: ") + std::strerror(errno));
    return nullptr;
  }
  // Bytes already in the file count towards the cap; if fstat fails, counting starts at 0.
  struct stat info {};
  if (::fstat(copier->file_.get(), &info) == 0) copier->size_ = info.st_size;
  copier->append(first_line);
  try {
    copier->thread_ = std::thread([raw = copier.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    report(error, std::string("cannot start a thread: ") + e.what());
    return nullptr;
  }
  return copier;
}

CappedOutputCopier::~CappedOutputCopier() { finish(); }

void CappedOutputCopier::finish() {
  // False after an earlier join or when start() failed before the thread existed, so the
  // destructor can call this in either case.
  if (!thread_.joinable()) return;
  const char wake = 1;
  while (::write(wake_write_.get(), &wake, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void CappedOutputCopier::run() {
  std::string buffer(kReadChunk, '\0');
  bool finishing = false;
  while (true) {
    pollfd fds[2] = {{read_end_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // Told to finish, only what is already in the pipe is taken.
    const int ready = ::poll(fds, finishing ? 1 : 2, finishing ? 0 : -1);
    if (ready < 0 && errno == EINTR) continue;
    // 0 comes only from the zero timeout used while finishing: the pipe is empty.
    if (ready <= 0) return;
    // No return here, since output may still sit in the pipe; later rounds poll that pipe alone,
    // without waiting.
    if (!finishing && (fds[1].revents & POLLIN) != 0) finishing = true;
    // A closed, empty pipe may report POLLHUP without POLLIN; the read below then returns 0 and
    // ends the loop.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = ::read(read_end_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // every writer is gone
    append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

void CappedOutputCopier::append(std::string_view bytes) {
  if (full_ || bytes.empty()) return;
  // Space for the note is set aside first. With cap 100, a 10-byte note and size 70, room is 20: a
  // 25-byte chunk is cut to 20 and the note ends at 100. At size 95 room is -5, and neither is
  // written.
  const off_t room = cap_ - static_cast<off_t>(full_note_.size()) - size_;
  if (static_cast<off_t>(bytes.size()) <= room) {
    write_all(bytes);
    return;
  }
  full_ = true;
  if (room > 0) write_all(bytes.substr(0, static_cast<std::size_t>(room)));
  if (size_ + static_cast<off_t>(full_note_.size()) <= cap_) write_all(full_note_);
}

void CappedOutputCopier::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(file_.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      full_ = true;  // a full disk or a broken file: stop trying, keep draining
      return;
    }
    size_ += put;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace captions
