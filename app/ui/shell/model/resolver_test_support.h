#pragma once

// A counterparty resolver for the shell's tests: it reads nothing, records
// every question and, on demand, holds its answers until the test lets them
// go.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/counterparty.h"
#include "platform/async/future.h"

namespace qm::ui::testing {

// By default a "self:" marker is one of the user's own wallets, a marker
// listed in `contacts` that contact, any other marker a peer, an address
// itself and nothing unknown; `answerFor`, when set, answers instead. Each
// question is recorded in `asked` as "address|marker" ("-" for a part not
// given), each peer lookup as "peer <id>". With `hold` set, answers wait in
// `held`.
class RecordingResolver final : public app::CounterpartyResolver {
 public:
  using Answer = std::function<app::Counterparty(const std::optional<std::string>& address,
                                                 const std::optional<std::string>& marker)>;

  Future<app::Counterparty> resolve(std::optional<std::string> address, std::optional<std::string> marker) override {
    asked.push_back(address.value_or("-") + "|" + marker.value_or("-"));
    return answered(answerFor ? answerFor(address, marker) : standIn(address, marker));
  }
  Future<app::Counterparty> forPeer(std::string peerId) override {
    asked.push_back("peer " + peerId);
    return answered(standIn(std::nullopt, peerId));
  }

  // Answers the oldest held question, or the newest.
  void release() {
    auto [completer, answer] = held.front();
    held.pop_front();
    completer.complete(answer);
  }
  void releaseNewest() {
    auto [completer, answer] = held.back();
    held.pop_back();
    completer.complete(answer);
  }

  std::map<std::string, std::string> contacts;
  Answer answerFor;
  std::vector<std::string> asked;
  bool hold = false;
  std::deque<std::pair<Completer<app::Counterparty>, app::Counterparty>> held;

 private:
  app::Counterparty standIn(const std::optional<std::string>& address, const std::optional<std::string>& marker) const {
    if (marker && !marker->empty()) {
      if (marker->starts_with("self:")) return app::Counterparty{app::CounterpartyKind::ownWallet, std::nullopt};
      if (auto found = contacts.find(*marker); found != contacts.end()) {
        return app::Counterparty{app::CounterpartyKind::contact, found->second};
      }
      return app::Counterparty::peer(*marker);
    }
    if (address && !address->empty()) return app::Counterparty{app::CounterpartyKind::address, *address};
    return app::Counterparty::unknown();
  }
  Future<app::Counterparty> answered(app::Counterparty answer) {
    if (!hold) return makeReadyFuture(std::move(answer));
    Completer<app::Counterparty> waiting;
    held.push_back({waiting, std::move(answer)});
    return waiting.future();
  }
};

}  // namespace qm::ui::testing
