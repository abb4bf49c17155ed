#pragma once
// Named-placeholder templates: "{name}" is replaced by the value of the first
// field with exactly that name; unknown placeholders and a "{" without a later
// "}" stay as written. Values are inserted verbatim and never re-scanned.

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_contract::ledger {

using Field = std::pair<std::string_view, std::string_view>;

class LedgerTemplate {
  public:
    // The text must outlive the template; the templates are constants.
    constexpr explicit LedgerTemplate(std::string_view text) : text_(text) {}

    // One pass over the template; the output is reserved at its length + 32.
    std::string render(std::span<const Field> fields) const;

    constexpr std::string_view text() const { return text_; }

  private:
    std::string_view text_;
};

}  // namespace orvane_contract::ledger
