#pragma once
// An environment variable set (or, given nullptr, removed) for one scope of a
// test, and what stood there put back at its end. The environment is the
// whole process's: a test binary run by hand runs every test in one process,
// and a later test must not meet a home or a zone an earlier one left.

#include <cstdlib>
#include <optional>
#include <string>

namespace base_test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

    void set(const char* value) const {
        if (value != nullptr)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace base_test
