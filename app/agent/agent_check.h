#pragma once

// `AgentCheck`: what the owner's rules said about one agent call that touched
// money, and how the owner answered; stored as JSON text in the call log.

#include <cstdint>
#include <optional>
#include <string>

#include "app/agent/agent_records.h"
#include "app/services/payment_key_text.h"
#include "app/services/spend_policy.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::app::agent {

QM_ENUM(AgentCheckKind, refusedAccess, refusedPayee, refusedAmount, refusedRule, withinLimits, asked, noAnswer, saidNo,
        saidYesThenRefused, saidYes, draft)

// Why a recipient text cannot be paid by an agent.
QM_ENUM(PayeeProblem, otherNetwork, bareKey, plainAddress, contactAmbiguous, contactUnknown)

struct AgentCheck {
  AgentCheckKind kind = AgentCheckKind::asked;
  bool draft = false;
  std::optional<AgentAccess> access;
  std::optional<PayeeProblem> payee;
  std::optional<std::string> name;
  std::optional<NetworkMismatch> mismatch;
  std::optional<SpendReason> why;
  std::optional<SpendReason> then;
  std::optional<std::int64_t> asked;
  std::optional<std::int64_t> offered;
  std::optional<std::int64_t> day;
  std::optional<std::int64_t> dayLimit;
  std::optional<std::int64_t> singleLimit;
  std::optional<DateTime> at;  // local

  // Keys in order, each only when it has a value; "at" in UTC with "Z".
  Value toJson() const;
  std::string encode() const;
  // None for bad input, never an error.
  static std::optional<AgentCheck> parse(std::optional<std::string_view> text);
  // A new check of `kind` that keeps only this one's `why`.
  AgentCheck answered(AgentCheckKind kind, std::optional<DateTime> at, std::optional<SpendReason> then) const;

  bool operator==(const AgentCheck&) const = default;
};

}  // namespace qm::app::agent
