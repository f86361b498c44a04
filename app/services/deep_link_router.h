#pragma once

// The deep links the desktop hands the program (the "quillmoor" scheme and
// the web payment links of the maker's site), routed to the screens: a web
// sign-in request opens the sign-in consent sheet, a payment link opens the
// scanned-code flow. Nothing else happens: nothing is signed or paid here,
// only the screen that asks the user is opened.
//
// Any program on the desktop can send a link, so a link is outside input: one
// over 4,096 bytes, one that is not UTF-8 or holds a control character, and
// one the URL reader refuses is dropped with one log line. Logged links are
// cut to 200 characters with control characters escaped.
//
// A sign-in link opens the consent whatever its challenge: one without a
// readable "c" is refused there, as one with an unreadable "c" is. A
// sign-in link that arrives before the screens exist is held (a later one
// replaces it) and handled after the next frame; a payment link before the
// screens is retried frame after frame until they exist. The program makes
// its router before the window has screens: until `openOn` gives them, no
// screen exists and the calls for after the next frame wait for them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services/startup/later_services.h"
#include "platform/async/future.h"

namespace qm::app {

// What the router needs of the screens; the application shell implements it.
class DeepLinkScreens {
 public:
  virtual ~DeepLinkScreens() = default;
  // Whether a screen exists to open a sheet or a flow on.
  virtual bool hasScreen() const = 0;
  virtual void openSignInConsent(std::string challenge) = 0;
  virtual void openScannedCode(std::string text) = 0;
  // Calls `call` once after the next frame has been drawn.
  virtual void afterNextFrame(std::function<void()> call) = 0;
};

// The desktop's source of links: the link the program was started with and
// the links that arrive later (from a second start).
class DeepLinkSource {
 public:
  virtual ~DeepLinkSource() = default;
  virtual Future<std::optional<std::string>> initialLink() = 0;
  // Calls `onLink` for every later link, in the order received, on the loop.
  virtual void listen(std::function<void(std::string)> onLink) = 0;
};

class DeepLinkRouter final : public DeepLinkService, public std::enable_shared_from_this<DeepLinkRouter> {
 public:
  static constexpr std::size_t kMaxLinkBytes = 4096;
  static constexpr std::size_t kLoggedCharacters = 200;

  // `screens` may be null: given later through `openOn`.
  explicit DeepLinkRouter(std::shared_ptr<DeepLinkSource> source, std::shared_ptr<DeepLinkScreens> screens = nullptr);

  // Handles the opening link, then listens for later ones.
  Future<void> initialize() override;
  // The screens from now on (in place of any earlier ones); the calls that
  // waited for screens are handed to these for after their next frame.
  void openOn(std::shared_ptr<DeepLinkScreens> screens) override;
  // Handles one link as it came from the desktop.
  void handle(const std::string& link);

  // Why a link is refused before it is read, or none when it may be read.
  static std::optional<std::string> refusal(std::string_view link);
  // The link for a log line: cut to 200 characters, control characters
  // written as "\xNN".
  static std::string forLog(std::string_view link);

  const std::optional<std::string>& pendingSignIn() const { return pendingSignIn_; }

 private:
  void signIn(const std::string& challenge);
  void payment(const std::string& link);

  class LaterScreens;
  std::shared_ptr<DeepLinkSource> source_;
  std::shared_ptr<LaterScreens> screens_;
  std::optional<std::string> pendingSignIn_;
};

}  // namespace qm::app
