#pragma once

// The payment result cards without Qt: how a sent payment travelled and
// what the failed card answers, the texts of both cards, the shortened
// transaction id, the two motions as pure functions of the animation value,
// and the flows that show a card and act when it closes.
//
// A sent payment ends on the first page of the pane that paid: after the
// sent card closes, the caller's navigator goes back to its first route,
// unless the caller has meanwhile gone (then nothing moves). A failed card
// answers a `FailedChoice`; a card closed without a button answers `close`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/core/haptics.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/widgets/model/animation.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::l10n {
class AppLocalizations;
class Formats;
}  // namespace qm::l10n

namespace qm::ui {

class Navigator;

// How a sent payment travelled: taken with proof; taken and still being
// confirmed; waiting in the payee's relay mailbox (the payee offline, or
// online but reached only through a relay, which a payment cannot use);
// sent to a payment key.
QM_ENUM(SentRoute, direct, confirming, mailbox, viruDuz, mailboxRelayOnly)
// The failed card's answer: the same payment again, the other way of
// paying, or giving up.
QM_ENUM(FailedChoice, retry, alternative, close)

// Whom a result card names: a name from outside, shown as it came, or a text
// of the system's own ("the key …"), written again in the language in use
// when the language changes.
class SentRecipient {
 public:
  SentRecipient(std::string name) : name_(std::move(name)) {}
  SentRecipient(const char* name) : name_(name) {}
  explicit SentRecipient(std::function<std::string()> written) : name_(written()), written_(std::move(written)) {}
  std::string now() const { return written_ ? written_() : name_; }

 private:
  std::string name_;
  std::function<std::string()> written_;
};

// A text of the system's own that a card writes in the language in use:
// when it is shown, and again on every change of language while it shows.
using CardText = std::function<std::string(const l10n::Formats&)>;

// What the failed card shows. The screen keeps what went wrong and hands
// how to say it, so an open card names it in the language of the moment.
struct FailedCardRequest {
  // Why the payment failed.
  CardText message;
  // Whom it was to (none: no one is named).
  std::optional<SentRecipient> to;
  // The label of the other way of paying (none: no such button).
  CardText alternative;
  bool mayHaveArrived = false;
  bool nothingLeftWallet = false;
};

namespace payment_card {
// The card's frame.
inline constexpr int kMaxWidth = 360;
inline constexpr int kMargin = 24;
inline constexpr int kCornerRadius = 28;
inline constexpr double kScrimOpacity = 0.6;
// The entry: a fade and a slide from this share of the card's height below.
inline constexpr int kEntryMs = 260;
inline constexpr double kEntrySlideShare = 0.06;
inline constexpr int kButtonHeight = 52;
inline constexpr int kAlternativeHeight = 48;
// The motions.
inline constexpr int kSentMotionMs = 900;
inline constexpr int kFailedMotionMs = 600;
inline constexpr int kSentBoxWidth = 120;
inline constexpr int kSentBoxHeight = 104;
inline constexpr int kDiscDiameter = 84;
inline constexpr int kArrowSize = 40;
inline constexpr int kExclamationSize = 44;
inline constexpr int kRingWidth = 3;
// Transaction ids longer than this are shortened.
inline constexpr std::size_t kTxidWhole = 16;
inline constexpr std::size_t kTxidKept = 8;
}  // namespace payment_card

// The share of the interval start..end that t has passed, clamped to 0..1,
// through the curve.
double phase(const CubicCurve& curve, double t, double start, double end);

// The sent motion at animation value t, for a reading direction `s`
// (1 left to right, -1 right to left).
struct SentMotionFrame {
  // The arrow's turn in degrees (negative: counter-clockwise) and its shift
  // in logical pixels (positive y: down).
  double turnDegrees = 0;
  double dx = 0;
  double dy = 0;
  // The spreading ring behind the disc: shown only while it spreads.
  bool ring = false;
  double ringDiameter = 0;
  double ringOpacity = 0;
};
SentMotionFrame sentMotionAt(double t, int s);
// The failed disc's sideways shift at t: three swings dying away.
double failedShakeAt(double t);
// The card's entry at t: its opacity and its shift down in shares of its
// height.
struct CardEntryFrame {
  double opacity = 1;
  double slideShare = 0;
};
CardEntryFrame cardEntryAt(double t);

// The text before the name's first space, or the whole name.
std::string firstWord(std::string_view name);
// The id whole up to 16 characters, else its first 8, "…" and its last 8.
std::string shortTransactionId(std::string_view id);

// What the sent card's route box shows.
struct RouteTexts {
  // The icon's name (app/ui/style/icon_provider.h).
  std::string icon;
  std::string headline;
  std::string detail;
};
// `isolate` wraps the name in first-strong isolation (U+2068 ... U+2069), as
// a name from outside stands inside a sentence on screen.
RouteTexts sentRouteTexts(const l10n::AppLocalizations& words, SentRoute route, std::string_view recipient,
                          bool isolate = false);
// The failed card's headline and its label on the scrim.
std::string failedHeadline(const l10n::AppLocalizations& words, bool mayHaveArrived,
                           const std::optional<std::string>& to);
std::string failedLabel(const l10n::AppLocalizations& words, bool mayHaveArrived);

// Medium feedback, the card shown by `showCard` (completing when it has
// closed), then the caller's navigator back to its first route when
// `caller` is still alive.
Future<void> paymentSentFlow(Haptics* haptics, Navigator& navigator, LifeRef caller,
                             std::function<Future<void>()> showCard);
// Heavy feedback, the card shown by `showCard` (completing with the pressed
// button's choice, or none when closed otherwise); `close` for none.
Future<FailedChoice> paymentFailedFlow(Haptics* haptics,
                                       std::function<Future<std::optional<FailedChoice>>()> showCard);

}  // namespace qm::ui
