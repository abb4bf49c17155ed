#pragma once
// The lock a writer holds while it chooses the slot of a mail's records and
// claims their names (store/records.hpp), so that no other writer, in this
// process or another, chooses in between. It is an open file description
// lock on the address directory's lock file (layout::records_lock_file): it
// keeps threads of one process apart as well as processes, and it goes with
// its descriptor, so a writer that dies holding it frees it. It is held for
// file work only, never across a network call, and never taken twice by one
// thread.

#include <expected>
#include <filesystem>

#include "store/descriptor.hpp"
#include "store/error.hpp"

namespace orvane_store {

class RecordsLock {
  public:
    // Waits for the lock of `address_dir`, making the directory (0700) and
    // its lock file (0600) when missing. Failure: Io naming the directory or
    // the lock file; a directory there fails with EISDIR, anything else but
    // a regular file with EINVAL.
    static std::expected<RecordsLock, StoreError> take(const std::filesystem::path& address_dir);

  private:
    explicit RecordsLock(descriptor::Fd fd) : fd_(std::move(fd)) {}
    descriptor::Fd fd_;
};

}  // namespace orvane_store
