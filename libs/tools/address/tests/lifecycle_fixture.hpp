#pragma once
// A fresh agent home per test, with helpers to plant and read binding files.

#include <string>

#include "base/json.hpp"
#include "store/tests/fixture.hpp"

namespace tools_test {

namespace fs = std::filesystem;
using orvane_base::Json;
using store_test::mode_of;
using store_test::slurp;
using store_test::spit;
using store_test::tree_of;

// dir/home is the agent home, dir/profile the profile directory (not made).
class Home : public store_test::TempDir {
  protected:
    void SetUp() override {
        store_test::TempDir::SetUp();
        home = dir / "home";
        profile = dir / "profile";
        fs::create_directories(home);
    }

    // home/systems/<system>/<address directory>/pelquorix.json
    fs::path binding_path(const std::string& system, const std::string& dir_name) const {
        return home / "systems" / system / dir_name / "pelquorix.json";
    }

    fs::path home;
    fs::path profile;
};

// The binding as the activation step writes it: pretty JSON and a line feed.
inline void plant(const fs::path& path, const Json& binding) {
    spit(path, orvane_base::dump_pretty(binding) + "\n");
}

inline Json json_of(const fs::path& path) {
    return *orvane_base::parse_json(slurp(path));
}

// The keys of a JSON object in order, joined by ",".
inline std::string keys_of(const Json& object) {
    std::string out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!out.empty()) out += ",";
        out += it.key();
    }
    return out;
}

}  // namespace tools_test
