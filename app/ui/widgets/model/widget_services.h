#pragma once

// The services the shared widgets read from the registry, each with the
// stand-in a widget uses when none is provided: the block list (a view that
// blocks nobody), the avatar service (one that knows nobody) and the report
// sheet (one that sends nothing; widgets leave their report buttons out
// while it stands in).

#include <memory>
#include <string>

#include "app/models/blocked_entry.h"
#include "platform/async/future.h"

namespace qm::app {
class Blocks;
class ParticipantAvatarService;
}  // namespace qm::app

namespace qm::ui {

class Navigator;
class Services;

// What a report is about: for a payment note, the payer's name (or short
// peer id), the note's text, the transaction id and the payer's peer id.
struct ReportSubject {
  app::BlockedKind kind = app::BlockedKind::message;
  std::string name;
  std::string text;
  std::string id;
  std::string authorPeerId;
};

// The subject of a payment note.
ReportSubject noteSubject(std::string payerName, std::string noteText, std::string transactionId,
                          std::string payerPeerId);

class ReportSheet {
 public:
  virtual ~ReportSheet() = default;
  // Whether reports can be sent from here (false for the stand-in).
  virtual bool canReport() const = 0;
  // Opens the report sheet on `navigator` for `subject`; true when a report
  // was sent.
  virtual Future<bool> reportSomething(Navigator& navigator, ReportSubject subject) = 0;
};

// The report sheet that stands in: it sends nothing and never says a report
// was sent.
class NoReportSheet final : public ReportSheet {
 public:
  bool canReport() const override { return false; }
  Future<bool> reportSomething(Navigator&, ReportSubject) override { return makeReadyFuture(false); }
};

// The registered service, or the stand-in (one shared object per kind).
std::shared_ptr<app::Blocks> blocksOf(Services& services);
std::shared_ptr<app::ParticipantAvatarService> avatarsOf(Services& services);
std::shared_ptr<ReportSheet> reportSheetOf(Services& services);

}  // namespace qm::ui
