// The rules of the shared widgets, as tables: the update banner's texts, the
// avatar's face, the payment note's state, the on-the-way warning, the
// shared payment key, sharing, the error message, and the desktop elements'
// text functions, pill colours and hover-row clicks.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/models/app_error.h"
#include "app/models/console_line.h"
#include "app/services/amounts.h"
#include "app/services/blocks.h"
#include "app/services/participant_avatar_service.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/services.h"
#include "app/ui/core/share_sheet.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/model/avatar_face.h"
#include "app/ui/widgets/model/desktop_widget_rules.h"
#include "app/ui/widgets/model/not_spendable_yet.h"
#include "app/ui/widgets/model/payment_key_sharing.h"
#include "app/ui/widgets/model/payment_note_rules.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "app/ui/widgets/model/update_banner_texts.h"
#include "app/ui/widgets/model/widget_services.h"
#include "platform/async/event_loop.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using l10n::AppLocalizations;
using l10n::Formats;
using l10n::Locale;

Formats formatsFor(const char* formattingLocale, const char* language) {
  const Locale current = Locale::parse(language);
  return Formats(formattingLocale, current, l10n::lookupCatalogue(current));
}

// A block list the test sets.
class TestBlocks final : public app::Blocks {
 public:
  bool isBlocked(std::string_view peerId) const override { return !peerId.empty() && people.contains(std::string(peerId)); }
  bool isHidden(app::BlockedKind kind, std::string_view id) const override {
    return kind == app::BlockedKind::message && hidden.contains(std::string(id));
  }
  std::vector<std::string> blockedPeerIds() const override { return {people.begin(), people.end()}; }
  std::set<std::string> people;
  std::set<std::string> hidden;
};

// An avatar cache the test fills.
class TestAvatars final : public app::ParticipantAvatarService {
 public:
  std::optional<crypto::Bytes> getAvatar(std::string_view peerId) override {
    auto it = photos.find(std::string(peerId));
    if (it == photos.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> getDisplayName(std::string_view peerId) override {
    auto it = names.find(std::string(peerId));
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, crypto::Bytes> photos;
  std::map<std::string, std::string> names;
};

// ---- update banner -------------------------------------------------------

TEST(UpdateBannerTexts, ChoosesTheTextsByNoticeAndRunningVersion) {
  const Formats f = formatsFor("en", "en");
  app::ReleaseManifest manifest;
  manifest.version = app::AppVersion{1, 5, 0};
  manifest.releaseDate = DateTime::local(2026, 3, 5);
  manifest.pageUrl = "https://quillmoor.net/releases/1.5.0";
  const std::string date = releaseDateLabel(f, manifest.releaseDate);
  EXPECT_EQ(date, "March 5, 2026");

  struct Case {
    const char* name;
    std::optional<app::UpdateNotice> notice;
    std::optional<app::AppVersion> running;
    std::optional<UpdateBannerTexts> expected;
  };
  const Case cases[] = {
      {"no notice", std::nullopt, app::AppVersion{1, 4, 2}, std::nullopt},
      {"urgent",
       app::UpdateNotice{manifest, true},
       app::AppVersion{1, 4, 2},
       UpdateBannerTexts{true, "Update Quillmoor: this version has a known problem",
                         "Version 1.5.0 fixes it. Released March 5, 2026."}},
      {"optional with the running version",
       app::UpdateNotice{manifest, false},
       app::AppVersion{1, 4, 2},
       UpdateBannerTexts{false, "Quillmoor 1.5.0 is available", "Released March 5, 2026. You have 1.4.2."}},
      {"optional without the running version",
       app::UpdateNotice{manifest, false},
       std::nullopt,
       UpdateBannerTexts{false, "Quillmoor 1.5.0 is available", "Released March 5, 2026. You have an older version."}},
  };
  for (const auto& c : cases) {
    auto texts = updateBannerTexts(f, c.notice, c.running);
    ASSERT_EQ(texts.has_value(), c.expected.has_value()) << c.name;
    if (!texts) continue;
    EXPECT_EQ(texts->required, c.expected->required) << c.name;
    EXPECT_EQ(texts->title, c.expected->title) << c.name;
    EXPECT_EQ(texts->detail, c.expected->detail) << c.name;
  }
}

TEST(UpdateBannerTexts, VersionsStayLeftToRightInArabic) {
  const Formats f = formatsFor("ar", "ar");
  app::ReleaseManifest manifest;
  manifest.version = app::AppVersion{1, 5, 0};
  manifest.releaseDate = DateTime::local(2026, 3, 5);
  auto texts = updateBannerTexts(f, app::UpdateNotice{manifest, false}, app::AppVersion{1, 4, 2});
  ASSERT_TRUE(texts);
  EXPECT_NE(texts->title.find("\u20661.5.0\u2069"), std::string::npos) << texts->title;
  EXPECT_NE(texts->detail.find("\u20661.4.2\u2069"), std::string::npos) << texts->detail;
}

// ---- avatars --------------------------------------------------------------

TEST(AvatarFace, TheInitialIsTheWholeFirstCharacterInUpperCase) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"ann", "A"},
      {"", "?"},
      {"   ", "?"},
      {"\U0001F1EF\U0001F1F5 Japan", "\U0001F1EF\U0001F1F5"},                         // a flag: two code points
      {"e\u0301mile", "E\u0301"},                                                   // a letter with a combining mark
      {"\U0001F469\u200D\U0001F469\u200D\U0001F467 family", "\U0001F469\u200D\U0001F469\u200D\U0001F467"},  // joined emoji
      {"\U0001F44B\U0001F3FD hi", "\U0001F44B\U0001F3FD"},                          // an emoji with its skin tone
      {"\u0639\u0644\u064A", "\u0639"},                                             // Arabic
  };
  for (const auto& c : cases) EXPECT_EQ(avatarInitial(c.name), c.expected) << c.name;
}

TEST(AvatarFace, BlockedPhotoAndLetterAsThePeerAndTheCacheSay) {
  TestBlocks blocks;
  TestAvatars avatars;
  avatars.photos["photo"] = crypto::Bytes{1, 2, 3};
  avatars.photos["empty-photo"] = crypto::Bytes{};
  avatars.names["empty-photo"] = "zoe";
  avatars.names["empty-name"] = "";
  avatars.names["named"] = "bea";
  blocks.people = {"photo-blocked"};
  avatars.photos["photo-blocked"] = crypto::Bytes{9};

  using K = PeerAvatarFace::Kind;
  struct Case {
    const char* peer;
    const char* fallback;
    K kind;
    const char* letter;
  };
  const Case cases[] = {
      {"photo-blocked", "Mo", K::blocked, ""},  // a cached photo does not show for a blocked peer
      {"photo", "Mo", K::photo, ""},
      {"empty-photo", "Mo", K::letter, "Z"},  // empty bytes are no picture
      {"empty-name", "Mo", K::letter, "?"},   // the service's empty name wins over the fall-back
      {"named", "Mo", K::letter, "B"},
      {"unknown", "mo", K::letter, "M"},
      {"unknown", "", K::letter, "?"},
  };
  for (const auto& c : cases) {
    PeerAvatarFace face = peerAvatarFace(blocks, avatars, c.peer, c.fallback);
    EXPECT_EQ(face.kind, c.kind) << c.peer;
    EXPECT_EQ(face.letter, c.letter) << c.peer;
    if (c.kind == K::photo) {
      EXPECT_EQ(face.photo, (crypto::Bytes{1, 2, 3})) << c.peer;
    }
  }
  blocks.people.clear();
  EXPECT_EQ(peerAvatarFace(blocks, avatars, "photo-blocked", "Mo").kind, K::photo) << "unblocked";
}

TEST(WidgetServices, StandInsBlockNobodyKnowNobodyAndReportNothing) {
  auto loop = EventLoop::createVirtual();
  Services services;
  EXPECT_FALSE(blocksOf(services)->isBlocked("peer"));
  EXPECT_FALSE(blocksOf(services)->isHidden(app::BlockedKind::message, "tx"));
  EXPECT_FALSE(avatarsOf(services)->getAvatar("peer"));
  EXPECT_FALSE(avatarsOf(services)->getDisplayName("peer"));
  auto sheet = reportSheetOf(services);
  EXPECT_FALSE(sheet->canReport());

  auto blocks = std::make_shared<TestBlocks>();
  services.provide<app::Blocks>(blocks);
  EXPECT_EQ(blocksOf(services), blocks);
}

// ---- payment note ---------------------------------------------------------

TEST(PaymentNote, NotePayerOfTakesOnlyAReceivedPeer) {
  struct Case {
    std::optional<std::string> marker;
    bool received;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"12D3KooWPayer", true, "12D3KooWPayer"},
      {"12D3KooWPayer", false, std::nullopt},
      {"self:wallet-2", true, std::nullopt},
      {"", true, std::nullopt},
      {std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notePayerOf(c.marker, c.received), c.expected) << c.marker.value_or("<none>") << " " << c.received;
  }
}

TEST(PaymentNote, HiddenLinesAndTheReportButton) {
  TestBlocks blocks;
  blocks.people = {"blocked-payer"};
  blocks.hidden = {"reported-tx"};
  struct Case {
    const char* name;
    std::optional<std::string> payer;
    std::optional<std::string> tx;
    bool canReport;
    std::optional<NoteHidden> hidden;
    bool reportButton;
  };
  const Case cases[] = {
      {"known payer and tx", "payer", "tx", true, std::nullopt, true},
      {"report sheet stands in", "payer", "tx", false, std::nullopt, false},
      {"blocked payer", "blocked-payer", "tx", true, NoteHidden::blocked, false},
      {"blocked payer, reported note", "blocked-payer", "reported-tx", true, NoteHidden::blocked, false},
      {"reported note", "payer", "reported-tx", true, NoteHidden::reported, false},
      {"no tx: never reported, no button", "payer", std::nullopt, true, std::nullopt, false},
      {"no payer: no button", std::nullopt, "tx", true, std::nullopt, false},
      {"no payer, reported note", std::nullopt, "reported-tx", true, NoteHidden::reported, false},
      {"empty payer id", "", "tx", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    PaymentNoteState state = paymentNoteState(blocks, c.payer, c.tx, c.canReport);
    EXPECT_EQ(state.hidden, c.hidden) << c.name;
    EXPECT_EQ(state.reportButton, c.reportButton) << c.name;
  }
}

TEST(PaymentNote, TheSubjectNamesThePayer) {
  ReportSubject s = noteSubject("Ann", "for the rent", "tx-1", "12D3KooWAnn");
  EXPECT_EQ(s.kind, app::BlockedKind::message);
  EXPECT_EQ(s.name, "Ann");
  EXPECT_EQ(s.text, "for the rent");
  EXPECT_EQ(s.id, "tx-1");
  EXPECT_EQ(s.authorPeerId, "12D3KooWAnn");
}

// ---- on the way -----------------------------------------------------------

TEST(OnTheWay, NotSpendableYetOnlyBetweenSpendableAndTheTotal) {
  const Formats f = formatsFor("en", "en");
  app::Amounts::setDisplay(app::AmountDisplay::auto_);
  struct Case {
    std::int64_t requested;
    std::optional<std::string> expected;
  };
  const std::string warning =
      "More than you can spend now: 500 sats are waiting for the next block, in about 10 minutes.";
  const Case cases[] = {{999, std::nullopt}, {1000, std::nullopt}, {1001, warning}, {1500, warning}, {1501, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(notSpendableYet(f, BigInt(1000), BigInt(500), BigInt(c.requested)), c.expected) << c.requested;
  }
}

// ---- payment key ----------------------------------------------------------

TEST(PaymentKey, SharedFormFollowsTheNetwork) {
  const std::string key = "02a1b2c3";
  struct Case {
    std::optional<std::string_view> network;
    std::string expected;
  };
  const Case cases[] = {
      {"main", key}, {"test", "testnet:" + key}, {"regtest", "regtest:" + key}, {std::nullopt, "testnet:" + key}};
  for (const auto& c : cases) {
    EXPECT_EQ(sharedPaymentKey(c.network, key), c.expected) << c.network.value_or("<none>");
  }
}

class FailingShareSheet final : public ShareSheet {
 public:
  Future<ShareOutcome> shareText(std::string) override {
    return makeFailedFuture<ShareOutcome>(std::make_exception_ptr(StateError("no portal")));
  }
};

TEST(PaymentKey, SharingShowsTheCopiedMessageOrOneConsoleLine) {
  auto loop = EventLoop::createVirtual();
  struct Case {
    const char* name;
    std::shared_ptr<ShareSheet> sheet;
    const char* snack;  // "" : none
    const char* line;   // "" : none
  };
  auto copies = std::make_shared<FakeShareSheet>();
  copies->outcome = ShareOutcome::Copied;
  auto shares = std::make_shared<FakeShareSheet>();
  shares->outcome = ShareOutcome::Shared;
  const Case cases[] = {
      {"copied", copies, "Payment key copied", ""},
      {"shared", shares, "", ""},
      {"failed", std::make_shared<FailingShareSheet>(), "", "[Share] The share sheet did not open: Bad state: no portal"},
  };
  for (const auto& c : cases) {
    auto queue = SnackQueue::create();
    app::ConsoleCapture console;
    Future<void> done = shareTextThrough(c.sheet, queue->handle(), "testnet:02a1", "Payment key copied");
    loop->runUntilIdle();
    ASSERT_TRUE(done.isCompleted()) << c.name;
    EXPECT_NO_THROW(done.get()) << c.name;
    EXPECT_EQ(queue->current() ? queue->current()->text : "", c.snack) << c.name;
    if (queue->current()) {
      EXPECT_EQ(queue->current()->tone, SnackTone::Success) << c.name;
    }
    EXPECT_EQ(console.lines().empty() ? "" : console.lines().front(), c.line) << c.name;
  }
  EXPECT_EQ(copies->texts, std::vector<std::string>{"testnet:02a1"});
}

// ---- error message --------------------------------------------------------

TEST(ErrorSnack, TheDetailDecidesTheActionAndHowLongItStays) {
  auto loop = EventLoop::createVirtual();
  const Formats f = formatsFor("en", "en");
  const AppLocalizations l10n(f.words());
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
    std::optional<std::string> detail;
    // The message is given a way to open the detail.
    bool opener = true;
  };
  const std::string lead = "Could not save.";
  const std::string noSpace = "Cannot write /home/x/.local/share/quillmoor/store.tmp: No space left on device";
  const Case cases[] = {
      // A store's failure says its cause in the catalogue's words; the
      // store's own words stay in the details.
      {"a full disk under the secure store",
       std::make_exception_ptr(host::SecureStorageException("Failed to store pending_wallet_deletions", noSpace)),
       lead + " " + l10n.errorStorageFull(),
       "SecureStorageException: Failed to store pending_wallet_deletions (caused by: " + noSpace + ")"},
      {"a store that refuses",
       std::make_exception_ptr(host::SecureStorageException("Failed to store pending_wallet_deletions",
                                                            "org.freedesktop.DBus.Error.AccessDenied")),
       lead + " " + l10n.errorStoreRefused(),
       "SecureStorageException: Failed to store pending_wallet_deletions (caused by: "
       "org.freedesktop.DBus.Error.AccessDenied)"},
      {"a full database", std::make_exception_ptr(StateError("database or disk is full")),
       lead + " " + l10n.errorStorageFull(), "Bad state: database or disk is full"},
      // A Details that would open nothing is not offered.
      {"a detail, nothing to open it with", std::make_exception_ptr(StateError("disk")), lead, std::nullopt, false},
      // Anything thrown carries its text form as the technical detail.
      {"unclassified", std::make_exception_ptr(StateError("disk")), lead, "Bad state: disk"},
      {"coded without detail", std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady)),
       lead + " " + l10n.errorWalletNotReady(), std::nullopt},
      {"coded with detail",
       std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady, {}, std::string("worker: timeout 30 s"))),
       lead + " " + l10n.errorWalletNotReady(), "worker: timeout 30 s"},
      {"empty detail", std::make_exception_ptr(app::AppError(app::ErrorCode::walletNotReady, {}, std::string())),
       lead + " " + l10n.errorWalletNotReady(), std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    auto queue = SnackQueue::create();
    std::function<void(std::string)> open = [&](std::string d) { opened.push_back(d); };
    queue->show(errorSnackMessage(f.words(), c.error, lead, c.opener ? open : nullptr));
    ASSERT_NE(queue->current(), nullptr) << c.name;
    EXPECT_EQ(queue->current()->text, c.text) << c.name;
    EXPECT_EQ(queue->current()->tone, SnackTone::Failure) << c.name;
    EXPECT_EQ(queue->current()->action.has_value(), c.detail.has_value()) << c.name;
    loop->advance(Duration::seconds(60));
    if (!c.detail) {
      EXPECT_EQ(queue->current(), nullptr) << c.name << ": goes by itself";
      continue;
    }
    ASSERT_NE(queue->current(), nullptr) << c.name << ": stays until dismissed";
    EXPECT_EQ(queue->current()->action->label, "Details") << c.name;
    queue->pressAction();
    EXPECT_EQ(opened, std::vector<std::string>{*c.detail}) << c.name;
  }
}

// ---- desktop elements -----------------------------------------------------

TEST(DesktopText, GroupedSatsHasNoSignAndBsv4KeepsIt) {
  struct Case {
    const char* locale;
    const char* sats;
    const char* grouped;
    const char* bsv;
  };
  const Case cases[] = {
      {"en", "0", "0", "0.0000"},
      {"en", "1234567", "1,234,567", "0.0123"},
      {"en", "-1234567", "1,234,567", "-0.0123"},
      {"en", "5000", "5,000", "0.0001"},     // a half rounds away from zero
      {"en", "-5000", "5,000", "-0.0001"},   // on both sides
      {"en", "4999", "4,999", "0.0000"},
      {"en", "-4999", "4,999", "0.0000"},    // no "-0"
      {"en", "150000000", "150,000,000", "1.5000"},
      {"en", "99999999999999999999999", "99,999,999,999,999,999,999,999", "1000000000000000.0000"},
      {"es", "-123456789", "123.456.789", "-1,2346"},
      {"ar_EG", "1234567", "1,234,567", "0.0123"},
  };
  for (const auto& c : cases) {
    const std::string language = std::string(c.locale).substr(0, 2);
    const Formats f = formatsFor(c.locale, language.c_str());
    const BigInt sats = BigInt::parse(c.sats);
    EXPECT_EQ(groupedSats(f, sats), c.grouped) << c.locale << " " << c.sats;
    EXPECT_EQ(bsv4(f, sats), c.bsv) << c.locale << " " << c.sats;
    if (auto n = sats.tryToInt64()) {
      EXPECT_EQ(bsv4(f, sats), app::Amounts::bsvFixed(*n, 4, c.locale)) << c.locale << " " << c.sats;
    }
  }
}

TEST(StatusPill, ColoursPerToneAndBrightness) {
  ColorScheme dark;
  dark.brightness = Brightness::dark;
  dark.error = Color(0xFFFF5449);
  dark.onSurface = Color(0xFFE2E2E9);
  ColorScheme light = dark;
  light.brightness = Brightness::light;
  light.error = Color(0xFFBA1A1A);
  light.onSurface = Color(0xFF1A1C20);

  struct Case {
    const char* name;
    PillTone tone;
    const ColorScheme* scheme;
    Color fill;
    Color text;
  };
  const Case cases[] = {
      {"good dark", PillTone::good, &dark, kPillGood.withOpacity(0.16), lerpColor(kPillGood, kWhite, 0.25)},
      {"good light", PillTone::good, &light, kPillGood.withOpacity(0.12), lerpColor(kPillGood, kBlack, 0.25)},
      {"waiting dark", PillTone::waiting, &dark, kPillWaiting.withOpacity(0.16), lerpColor(kPillWaiting, kWhite, 0.25)},
      {"bad light", PillTone::bad, &light, light.error.withOpacity(0.12), lerpColor(light.error, kBlack, 0.25)},
      {"neutral dark", PillTone::neutral, &dark, dark.onSurface.withOpacity(0.16), dark.onSurface.withOpacity(0.8)},
      {"neutral light", PillTone::neutral, &light, light.onSurface.withOpacity(0.12), light.onSurface.withOpacity(0.8)},
  };
  for (const auto& c : cases) {
    PillColours colours = pillColours(c.tone, *c.scheme);
    EXPECT_EQ(colours.fill.hex(), c.fill.hex()) << c.name;
    EXPECT_EQ(colours.text.hex(), c.text.hex()) << c.name;
  }
  // 25 % toward white of 0x4CAF50, per channel.
  EXPECT_EQ(pillColours(PillTone::good, dark).text, Color::fromArgb(255, 121, 195, 124));
}

TEST(HoverRow, ClicksByActionsTapAndControl) {
  using K = HoverRowState::Click::Kind;
  struct Case {
    const char* name;
    bool tap, actions, pressed, control;
    K kind;
  };
  const Case cases[] = {
      {"tap only, plain click", true, false, true, false, K::tap},
      {"tap only, Control-click is a click", true, false, true, true, K::tap},
      {"nothing at all", false, false, true, true, K::nothing},
      {"actions without tap, plain click does nothing", false, true, true, false, K::nothing},
      {"actions without tap, Control-click opens the menu", false, true, true, true, K::menu},
      {"both, plain click taps", true, true, true, false, K::tap},
      {"both, Control-click opens the menu", true, true, true, true, K::menu},
      {"no press known: a Control-click taps", true, true, false, true, K::tap},
  };
  for (const auto& c : cases) {
    HoverRowState row(c.tap, c.actions, false);
    if (c.pressed) row.press(RowPoint{40, 12});
    HoverRowState::Click click = row.click(c.control);
    EXPECT_EQ(click.kind, c.kind) << c.name;
    if (click.kind == K::menu) {
      EXPECT_EQ(click.at, (RowPoint{40, 12})) << c.name;
    }
  }
}

TEST(HoverRow, TheMoreButtonShowsWhileHoveredOrSelectedWithActionsOnly) {
  struct Case {
    bool actions, hovered, selected, shows;
  };
  const Case cases[] = {{true, false, false, false}, {true, true, false, true},  {true, false, true, true},
                        {true, true, true, true},    {false, true, true, false}, {false, false, false, false}};
  for (const auto& c : cases) {
    HoverRowState row(true, c.actions, c.selected);
    row.setHovered(c.hovered);
    EXPECT_EQ(row.showsMoreButton(), c.shows) << c.actions << c.hovered << c.selected;
    EXPECT_EQ(row.takesSecondaryClick(), c.actions);
  }
}

TEST(HoverRow, FillFadesTheSelectionOverTheHover) {
  DesktopTokens tokens;
  tokens.hover = Color(0xFF202020);
  tokens.selection = Color(0xFF3050A0);
  EXPECT_EQ(hoverRowFill(tokens, 0, false), kTransparent);
  EXPECT_EQ(hoverRowFill(tokens, 0, true), tokens.hover);
  EXPECT_EQ(hoverRowFill(tokens, 1, false), tokens.selection);
  EXPECT_EQ(hoverRowFill(tokens, 1, true), tokens.selection);
  EXPECT_EQ(hoverRowFill(tokens, 0.5, false), tokens.selection.withOpacity(0.5));
}

}  // namespace
}  // namespace qm::ui
