#pragma once
// The remote sources of a pull service: attachment bytes and contact
// profiles, from the gateway with a home, from nowhere without one. A failure
// is a PullError; the service leaves the attachment or the profiles out and
// goes on.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/identity.hpp"
#include "preprocess/contacts.hpp"
#include "pull/error.hpp"
#include "pull/service/config.hpp"

namespace orvane_pull::service {

using orvane_preprocess::contacts::Contacts;

// Called from up to four worker threads at once on one object while a mail is
// preprocessed: every implementation must be safe to share between threads.
class AttachmentSource {
  public:
    virtual ~AttachmentSource() = default;
    virtual std::expected<std::string, PullError> fetch(std::string_view id) const = 0;
};

// Called on the thread that drives the service. None: nothing to apply.
class ProfileSource {
  public:
    virtual ~ProfileSource() = default;
    virtual std::expected<std::optional<Contacts>, PullError> fetch(
        const std::vector<std::string>& addresses) = 0;
};

// The attachments path of an id: one path segment, every byte but ASCII
// letters, digits and "-._~" percent-encoded. None for "." and "..", which
// the URL layer would fold into another path.
std::optional<std::string> attachment_path(std::string_view id);

// One signed GET of attachment_path(id), no retry: the body for 2xx, "HTTP "
// and the status for any other, the client's text when no answer came.
// Concurrent calls are safe: each only reads the gateway identity.
class HttpAttachments final : public AttachmentSource {
  public:
    explicit HttpAttachments(const ServiceConfig& config) : gateway_(config.gateway()) {}
    std::expected<std::string, PullError> fetch(std::string_view id) const override;

  private:
    orvane_gateway::Identity gateway_;
};

// Fails every fetch without a request.
class NoAttachments final : public AttachmentSource {
  public:
    std::expected<std::string, PullError> fetch(std::string_view id) const override;
};

// One signed GET of the contacts path of the addresses, no retry; none and no
// request for an empty list. Any status is an answer: its body read as lossy
// UTF-8 JSON; an object goes to the contacts parser, anything else gives none.
class HttpProfiles final : public ProfileSource {
  public:
    explicit HttpProfiles(const ServiceConfig& config) : gateway_(config.gateway()) {}
    std::expected<std::optional<Contacts>, PullError> fetch(
        const std::vector<std::string>& addresses) override;

  private:
    orvane_gateway::Identity gateway_;
};

// Never any profiles, never a request.
class NoProfiles final : public ProfileSource {
  public:
    std::expected<std::optional<Contacts>, PullError> fetch(
        const std::vector<std::string>& addresses) override;
};

}  // namespace orvane_pull::service
