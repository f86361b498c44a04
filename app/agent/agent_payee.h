#pragma once

// `AgentPayee`: whom an agent paid or means to pay, stored as compact JSON
// text in the call log and the payment drafts.

#include <optional>
#include <string>
#include <string_view>

#include "wallet/model/enum.h"

namespace qm::app::agent {

QM_ENUM(AgentPayeeKind, contact, link, paymentKey)

struct AgentPayee {
  AgentPayeeKind kind = AgentPayeeKind::contact;
  // The peer id (contact, link) or the compressed key in lower-case hex
  // (paymentKey); at least 6 characters.
  std::string id;
  std::optional<std::string> contact;
  std::optional<std::string> wallet;  // the link's wallet label

  // {"kind", "id"} then "contact" and "wallet" when present.
  std::string encode() const;
  // None for malformed text, a kind outside the three, an id shorter than 6
  // characters, or a contact or wallet that is not text.
  static std::optional<AgentPayee> parse(std::optional<std::string_view> text);

  std::string shortId() const;
  std::string englishName() const;
  std::string englishDetail() const;

  bool operator==(const AgentPayee&) const = default;
};

}  // namespace qm::app::agent
