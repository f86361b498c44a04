/*
 * Checks the line and the exact JSON that draftResult gives for drafts in several states, in each
 * of the test time zones. The drafts hold local times while the answers must show UTC, so the same
 * expected text has to come out in every zone.
 */
#include "app/agent/agent_draft_answer.h"

#include <gtest/gtest.h>

#include <string>

#include "app/models/agent_draft.h"
#include "platform/value/json.h"
#include "testing/tz_guard.h"

namespace qm::app::agent {
namespace agent_draft_answer_test {

AgentDraft draftOf(AgentDraftStatus status) {
  AgentDraft d;
  d.draftId = "d_mf3k2_1a2b";
  // The 250 microseconds check that fractions survive: they appear as ".000250Z", while a time of
  // whole seconds is written ".000Z". toLocal makes the draft depend on the zone, so the guard has
  // to be set before this is called.
  d.createdAt = DateTime::utc(2026, 9, 1, 10, 0, 0, 0, 250).toLocal();
  d.expiresAt = DateTime::utc(2026, 9, 2, 10, 0, 0, 0, 250).toLocal();
  d.clientId = "c1";
  d.clientName = "Helper";
  d.walletId = "w-agent";
  // Differs from payeeName on purpose of the check: the answer's "to" key has to show "Alice", the
  // payee's name, and not this value.
  d.to = "alice";
  d.payeeName = "Alice";
  d.payeeId = "12D3KooWalice";
  d.amountSats = 4200;
  d.requestId = "r-7";
  d.setStatus(status);
  return d;
}

TEST(AgentDraftAnswer, EachStatusHasItsLineAndTheMapItsKeys) {
  for (const char* zone : ::qm::testing::kZones) {
    ::qm::testing::TzGuard tz(zone);
    struct Case {
      const char* name;
      AgentDraft draft;
      bool repeat;
      std::string text;
      std::string status;
      std::string tail;  // the keys after "expires_at"
    };
    AgentDraft sent = draftOf(AgentDraftStatus::sent);
    sent.decidedAt = DateTime::utc(2026, 9, 1, 11).toLocal();
    sent.txid = "ab12";
    AgentDraft sentNoTxid = draftOf(AgentDraftStatus::sent);
    AgentDraft failed = draftOf(AgentDraftStatus::failed);
    failed.decidedAt = DateTime::utc(2026, 9, 1, 11).toLocal();
    failed.error = "Not enough in Agent";
    // Kept out of the table because the JSON expected there has the request id "r-7" in it.
    AgentDraft noRequest = draftOf(AgentDraftStatus::declined);
    noRequest.requestId = std::nullopt;
    const std::string waitLine =
        ": 4200 satoshis of BSV to Alice. The owner sends it in Quillmoor (Agent requests); it waits until "
        "2026-09-02T10:00:00.000250Z. Nothing is paid until then.";
    // The expired row passes repeat as true and still expects the ordinary line; only the flag at
    // the end of the JSON changes.
    const Case cases[] = {
        {"waiting", draftOf(AgentDraftStatus::waiting), false, "Prepared" + waitLine, "waiting_for_owner", ""},
        {"waiting again", draftOf(AgentDraftStatus::waiting), true, "Already prepared" + waitLine, "waiting_for_owner",
         ""},
        {"sent", sent, false, "The owner sent it: 4200 satoshis of BSV to Alice, txid ab12.", "sent",
         R"(,"decided_at":"2026-09-01T11:00:00.000Z","txid":"ab12")"},
        {"sent without txid", sentNoTxid, false, "The owner sent it: 4200 satoshis of BSV to Alice.", "sent", ""},
        {"declined", draftOf(AgentDraftStatus::declined), false, "The owner declined it: 4200 satoshis of BSV to Alice.",
         "declined", ""},
        {"expired", draftOf(AgentDraftStatus::expired), true, "Nobody sent it in time: 4200 satoshis of BSV to Alice.",
         "expired", ""},
        {"failed", failed, false, "The owner sent it, but it did not go through: Not enough in Agent.", "failed",
         R"(,"decided_at":"2026-09-01T11:00:00.000Z","error":"Not enough in Agent")"},
    };
    for (const Case& c : cases) {
      const AgentToolResult r = draftResult(c.draft, c.repeat);
      EXPECT_FALSE(r.isError) << c.name;
      EXPECT_EQ(r.text, c.text) << c.name;
      // Comparing the encoded text and not single keys fixes the order of the keys as well, with
      // "repeat" at the very end.
      EXPECT_EQ(jsonEncode(*r.structured),
                std::string(R"({"kind":"draft","draft_id":"d_mf3k2_1a2b","request_id":"r-7","to":"Alice",)") +
                    R"("amount_sats":4200,"currency":"BSV","status":")" + c.status +
                    R"(","created_at":"2026-09-01T10:00:00.000250Z","expires_at":"2026-09-02T10:00:00.000250Z")" +
                    c.tail + R"(,"repeat":)" + (c.repeat ? "true" : "false") + "}")
          << c.name << " in " << zone;
    }
    // The request id is always there, null when the draft has none.
    EXPECT_TRUE(draftJson(noRequest)["request_id"].isNull());
    // A stored status that names nothing reads as waiting.
    AgentDraft odd = draftOf(AgentDraftStatus::sent);
    // Status names are matched by case, so "Sent" is not "sent".
    odd.status = "Sent";
    EXPECT_EQ(draftJson(odd)["status"].asText(), "waiting_for_owner");
  }
}

}  // namespace agent_draft_answer_test
}  // namespace qm::app::agent
