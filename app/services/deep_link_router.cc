/*
 * Takes links from the desktop source, drops those that fail the first checks and sends the rest
 * to a screen by scheme and host. Control runs from `initialize` or the listener into `handle`,
 * then to `signIn` or `payment`. While no screen exists, those two leave a callback for after the
 * next frame that goes back into `handle`, so a held link is checked and logged again. The
 * callbacks hold weak pointers, so the router must be owned by a shared_ptr and may go away while
 * they wait.
 */
#include "app/services/deep_link_router.h"

#include <functional>
#include <utility>
#include <vector>

#include "app/models/console_line.h"
#include "app/services/link_query.h"
#include "app/services/payment_link.h"
#include "platform/crypto/utf8.h"
#include "platform/net/url.h"

namespace qm::app {

// The screens as the router sees them: none until they are given, and the
// calls for after the next frame kept until then.
class DeepLinkRouter::LaterScreens final : public DeepLinkScreens {
 public:
  bool hasScreen() const override { return screens_ && screens_->hasScreen(); }
  void openSignInConsent(std::string challenge) override {
    if (screens_) screens_->openSignInConsent(std::move(challenge));
  }
  void openScannedCode(std::string text) override {
    if (screens_) screens_->openScannedCode(std::move(text));
  }
  void afterNextFrame(std::function<void()> call) override {
    if (screens_) {
      screens_->afterNextFrame(std::move(call));
    } else {
      waiting_.push_back(std::move(call));
    }
  }
  void set(std::shared_ptr<DeepLinkScreens> screens) {
    screens_ = std::move(screens);
    if (!screens_) return;
    // The queue is emptied before the calls are handed over, in the order they came, so a call
    // that queues another cannot disturb this loop.
    std::vector<std::function<void()>> calls = std::move(waiting_);
    waiting_.clear();
    for (auto& call : calls) screens_->afterNextFrame(std::move(call));
  }

 private:
  std::shared_ptr<DeepLinkScreens> screens_;
  std::vector<std::function<void()>> waiting_;
};

DeepLinkRouter::DeepLinkRouter(std::shared_ptr<DeepLinkSource> source, std::shared_ptr<DeepLinkScreens> screens)
    : source_(std::move(source)), screens_(std::make_shared<LaterScreens>()) {
  screens_->set(std::move(screens));
}

void DeepLinkRouter::openOn(std::shared_ptr<DeepLinkScreens> screens) { screens_->set(std::move(screens)); }

std::optional<std::string> DeepLinkRouter::refusal(std::string_view link) {
  // Checked first, so the decoding and parsing below work on at most 4,096 bytes.
  if (link.size() > kMaxLinkBytes) return "longer than 4096 bytes";
  auto codePoints = crypto::utf8CodePoints(link);
  if (!codePoints) return "not UTF-8";
  for (char32_t c : *codePoints) {
    // The range 0x80 to 0x9F is tested on code points because the same values are ordinary
    // continuation bytes inside UTF-8 text.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "control character";
  }
  if (!net::Url::tryParse(std::string(link))) return "not a link";
  return std::nullopt;
}

std::string DeepLinkRouter::forLog(std::string_view link) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < link.size() && characters < kLoggedCharacters) {
    const auto b = static_cast<unsigned char>(link[i]);
    // The lead byte gives the length of the sequence: 0xC3 gives 2, and a stray continuation byte
    // such as 0xA9 gives 0 and is escaped.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    const bool whole = n > 0 && i + n <= link.size() && crypto::utf8CodePoints(link.substr(i, n)).has_value();
    // A broken sequence is escaped one byte at a time: for C3 28 the output is "\xc3" and then
    // "(", which is read afresh.
    if (!whole || b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
    } else {
      out.append(link.substr(i, n));
      i += n;
    }
    ++characters;
  }
  if (i < link.size()) out += "…";
  return out;
}

Future<void> DeepLinkRouter::initialize() {
  // Held in the coroutine frame, this keeps the router alive across the wait for the first link.
  auto self = shared_from_this();
  std::optional<std::string> first = co_await source_->initialLink();
  if (first) self->handle(*first);
  // The router owns the source, so a strong pointer in the listener could make a cycle that frees
  // neither.
  std::weak_ptr<DeepLinkRouter> weak = self;
  self->source_->listen([weak](std::string link) {
    if (auto router = weak.lock()) router->handle(link);
  });
}

void DeepLinkRouter::handle(const std::string& link) {
  if (auto why = refusal(link)) {
    consoleLine("⚠️ Deep link dropped (" + *why + "): " + forLog(link));
    return;
  }
  consoleLine("🔗 Deep link received: " + forLog(link));
  // `refusal` has already parsed this same text, so the result is used without a test.
  auto uri = net::Url::tryParse(link);
  if (uri->scheme() == "quillmoor" && uri->host() == "auth") {
    // A sign-in link without a readable challenge (no "c", an empty one, a
    // query that does not decode) goes the way of one whose "c" is
    // unreadable: the consent refuses it and says so, rather than the
    // link vanishing after its log line.
    std::string challenge;
    if (auto pairs = LinkQuery::decode(LinkQuery::rawOf(link))) {
      for (auto& [key, value] : *pairs) {
        if (key != "c") continue;
        // The first "c" wins: "c=a&c=b" gives "a".
        challenge = std::move(value);
        break;
      }
    }
    signIn(challenge);
    return;
  }
  if (PaymentLink::isPaymentLinkUri(*uri)) payment(link);
}

void DeepLinkRouter::signIn(const std::string& challenge) {
  if (screens_->hasScreen()) {
    screens_->openSignInConsent(challenge);
    return;
  }
  // The challenge is held as a link so that it can go through `handle` again. It is encoded
  // because a raw "a&b=c" would be split into two pairs.
  std::string held = "quillmoor://auth?c=";
  LinkQuery::appendEncoded(held, challenge);
  pendingSignIn_ = std::move(held);
  std::weak_ptr<DeepLinkRouter> weak = weak_from_this();
  screens_->afterNextFrame([weak] {
    auto router = weak.lock();
    // Two links before one frame queue two callbacks but share one slot. The first callback takes
    // the later link, and the second finds the slot empty.
    if (!router || !router->pendingSignIn_) return;
    std::string link = std::move(*router->pendingSignIn_);
    // Moving the string out leaves the optional engaged, so it is reset, and before `handle`,
    // which fills it again if there is still no screen.
    router->pendingSignIn_.reset();
    router->handle(link);
  });
}

void DeepLinkRouter::payment(const std::string& link) {
  if (screens_->hasScreen()) {
    screens_->openScannedCode(link);
    return;
  }
  std::weak_ptr<DeepLinkRouter> weak = weak_from_this();
  // Each payment callback carries its own link, so unlike sign-in links several can wait side by
  // side.
  screens_->afterNextFrame([weak, link] {
    if (auto router = weak.lock()) router->handle(link);
  });
}

}  // namespace qm::app
