#pragma once
// Bindings: one binding file in each address directory under the home
// (store/layout.hpp), one JSON object of any keys.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "store/error.hpp"

namespace orvane_store::binding {

// "null", "bool", "number", "string", "array" or "object".
std::string_view kind_of(const orvane_base::Json& value);

// One binding file's object, keys in file order, new keys appended.
struct BindingDoc {
    orvane_base::Json fields = orvane_base::Json::object();

    // The bytes as a JSON object (a repeated key keeps its first place and
    // last value). Failure: Corrupt naming "<binding>", with the reader's
    // message or "binding body is <kind>, not an object".
    static std::expected<BindingDoc, StoreError> parse(std::string_view bytes);

    // Two-space indented JSON and one line feed.
    std::string render() const;

    // A string member trimmed; missing or null gives ""; any other value its
    // compact JSON text.
    std::string text(std::string_view key) const;
    // text("email") in lower case.
    std::string email() const;
    // True only for the JSON value true under "paused".
    bool paused() const;
    // Whether "gateway_url" names `gateway_url`, both without trailing "/"
    // (exact comparison); an empty argument matches every binding.
    bool addresses_gateway(std::string_view gateway_url) const;
};

struct Found {
    std::filesystem::path path;
    BindingDoc doc;
};

struct FoundWithSystem {
    std::string system_id;
    std::filesystem::path path;
    BindingDoc doc;
};

// The directories in `dir`, following links, sorted by name in byte order;
// nothing when `dir` cannot be listed.
std::vector<std::filesystem::path> sorted_subdirs(const std::filesystem::path& dir);

// The binding files under an agent home.
struct BindingFile {
    std::filesystem::path home;

    static BindingFile at(std::filesystem::path home) { return BindingFile{std::move(home)}; }

    // The binding file of an address: layout::binding_file of
    // layout::address_dir(home, system id, address).
    std::filesystem::path path_for(std::string_view system_id, std::string_view address) const;

    // None when the file does not exist; Io naming the file for any other
    // read error; parse's failure as it is.
    std::expected<std::optional<BindingDoc>, StoreError> read(std::string_view system_id,
                                                              std::string_view address) const;
    // Creates the address directory privately and writes render() privately.
    std::expected<std::filesystem::path, StoreError> write(std::string_view system_id,
                                                           std::string_view address,
                                                           const BindingDoc& doc) const;

    // Every readable binding with a non-empty "email", in system then address
    // directory order (byte order of names); empty system id: all systems.
    // Never fails: what cannot be read is skipped.
    std::vector<Found> scan(std::string_view system_id) const;
    // scan(), each with the name of the system directory above it.
    std::vector<FoundWithSystem> scan_with_system(std::string_view system_id) const;
};

}  // namespace orvane_store::binding
