#pragma once

// The message box settings screen's model: which message-box server the
// peer payments with BRC-100 wallets travel through, and whether that host
// is advertised on the overlay.
//
// The chosen host lives in `MessageBoxHostStore`; the screen keeps none of
// its own. When the advertisement names some host but not the new one, a
// change of host also advertises again so that it names the new host; the
// change is stored first, so a failed advertisement leaves the new host
// chosen and says so in the message. Without a running advertiser (peer
// payments not started) no status is read and nothing is advertised.
//
// Busy is cleared in every outcome: a host store that throws shows the
// error snack bar with the lead `failedSaveSettings` and leaves the host as
// the store has it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/services/message_box_advertiser.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/settings/model/yes_no_question.h"
#include "platform/async/future.h"

namespace qm::app {
class MessageBoxHostStore;
}

namespace qm::l10n {
class AppLocalizations;
}

namespace qm::ui {

// The message after a change of host shows this long.
inline constexpr Duration kHostChangeMessageDuration = Duration::seconds(3);

// A host URI's bare name as texts show it ("https://" and trailing slashes
// taken away; an explicit port kept).
std::string bareHostName(const std::string& uri);

// The build's example host, as the catalogue's texts name it.
std::string messageBoxExampleHost();

class MessageBoxSettingsModel : public app::ListenableService {
 public:
  struct Advertiser {
    std::function<Future<app::MessageBoxAdvertisement>()> status;
    std::function<Future<std::string>()> advertise;
  };
  struct Deps {
    std::shared_ptr<app::MessageBoxHostStore> hosts;
    // The running advertiser; none when peer payments were not started.
    std::function<std::optional<Advertiser>()> advertiser;
    AskYesNo ask;
    SnackHandle snacks;
    std::function<SnackMessage(const std::exception_ptr&, const std::string& lead)> errorSnack;
    std::function<l10n::Formats()> formats;
    // The example host of the field's hint; the build's (the one the
    // catalogue's texts name) when empty.
    std::string exampleHost;
  };

  MessageBoxSettingsModel(Deps deps, LifeRef life);
  ~MessageBoxSettingsModel() override;

  // Reads the advertisement status (the screen's opening).
  Future<void> open();
  // Reads the status again after the privacy screen was closed.
  Future<void> returnedFromPrivacy();

  // ---- state ----
  const std::string& field() const { return field_; }
  // What is wrong with the host typed, in the language in use now.
  std::optional<std::string> fieldError() const;
  bool busy() const { return busy_; }
  const std::optional<app::MessageBoxAdvertisement>& status() const { return status_; }

  // ---- derived ----
  std::string title() const;
  std::string intro() const;
  std::string hostName() const;
  std::string inUseText() const;
  // Whether "Use the default" shows (the chosen host is not the default).
  bool offersDefault() const;
  std::string useDefaultText() const;
  std::string advertiseTitle() const;
  std::string advertiseHint() const;
  // None while no status was read; "Mainnet only", "On" or "Off".
  std::optional<std::string> advertisedValue() const;
  std::string otherHostTitle() const;
  std::string useHostText() const;
  const std::string& fieldHint() const { return deps_.exampleHost; }
  // The earlier hosts still read (bare names, the store's order); the card
  // shows only when there are some.
  std::vector<std::string> readAlso() const;
  std::string readAlsoTitle() const;
  std::string readAlsoHint() const;
  // Whether the advertisement names some host but not `host`.
  bool advertisedElsewhere(const std::string& host) const;

  // ---- input ----
  // Typing clears a shown field error.
  void setField(std::string text);
  // Uses the typed host after the question the change needs.
  Future<void> use();
  // Goes back to the default host.
  Future<void> reset();

 private:
  Future<void> readAdvertisement();
  Future<void> change(std::optional<std::string> host, bool elsewhere);
  l10n::Catalogue words() const { return deps_.formats().words(); }

  Deps deps_;
  LifeRef life_;
  std::uint64_t hostListener_ = 0;
  std::string field_;
  // Kept as which text it is, so that it reads in the language of the
  // moment it is shown.
  std::function<std::string(const l10n::AppLocalizations&)> fieldError_;
  bool busy_ = false;
  std::optional<app::MessageBoxAdvertisement> status_;
};

}  // namespace qm::ui
