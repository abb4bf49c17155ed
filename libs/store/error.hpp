#pragma once
// The failure of every fallible store operation. Its display text is always
// the path, ": ", then the cause; callers show it to the host as it is.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane_store {

// Every factory takes the path first, then what went wrong there.
class StoreError {
  public:
    enum class Kind { Io, Corrupt, Sqlite };

    // An operating-system error number about `path`: "path: <strerror> (os error N)".
    static StoreError io(std::filesystem::path path, int os_error);
    // An I/O failure the store words itself: "path: message".
    static StoreError io_message(std::filesystem::path path, std::string message);
    // JSON that cannot be read or written: "path: <reader's message>".
    static StoreError corrupt(std::filesystem::path path, std::string json_error);
    // The mail index: "path: text".
    static StoreError sqlite(std::filesystem::path path, std::string text);

    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }
    // The error number of an operating-system error, 0 for every other cause.
    int os_error() const { return os_error_; }
    // The cause alone, without the path.
    const std::string& cause() const { return cause_; }

    // The path as text (ill-formed UTF-8 shown as U+FFFD), ": ", the cause.
    std::string display() const;

  private:
    StoreError(Kind kind, std::filesystem::path path, std::string cause, int os_error)
        : kind_(kind), path_(std::move(path)), cause_(std::move(cause)), os_error_(os_error) {}

    Kind kind_;
    std::filesystem::path path_;
    std::string cause_;
    int os_error_;
};

}  // namespace orvane_store
