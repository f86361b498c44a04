// The palette's matching for one keystroke, beside a bare scan of the same
// texts.
//
// The items: 17 commands and panes, 200 wallets, 500 contacts, 100
// payment-key payees and 40 payments, with titles and keywords of the
// shell's forms. PaletteMatches: the whole match of the field text "pa"
// (trim, lower case, words, ranks, the stable sort, grouping, the cut to
// 40). BareScan: each item's title and keywords joined, lower-cased byte by
// byte (ASCII letters only) and searched for "pa", the indices of the hits
// kept. The ratio of the
// two is the cost of the palette's rules over the scan they cannot avoid.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/ui/shell/model/palette_model.h"

namespace qm::ui {
namespace {

PaletteItem benchItem(PaletteGroup group, std::string title, std::string keywords) {
  PaletteItem item;
  item.group = group;
  item.title = std::move(title);
  item.keywords = std::move(keywords);
  return item;
}

std::string benchHex(int n, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  unsigned value = static_cast<unsigned>(n) * 2654435761u;
  while (out.size() < length) {
    out.push_back(kDigits[value & 15u]);
    value = value * 1103515245u + 12345u;
  }
  return out;
}

const PaletteList& benchItems() {
  static const PaletteList items = [] {
    using G = PaletteGroup;
    PaletteList list = {
        benchItem(G::actions, "New payment…", "send pay"),
        benchItem(G::actions, "Send to an address…", "send pay bsv address"),
        benchItem(G::actions, "Move money between my wallets…", "transfer self own fund top up"),
        benchItem(G::actions, "Pay a BRC-100 payment key…", "send pay viruduz"),
        benchItem(G::actions, "Receive", ""),
        benchItem(G::actions, "Copy my payment key", "brc-100 brc100 receive"),
        benchItem(G::actions, "New wallet…", "create"),
        benchItem(G::actions, "Toggle sidebar", ""),
        benchItem(G::goTo, "Overview", ""),
        benchItem(G::goTo, "Activity", "history transactions"),
        benchItem(G::goTo, "Contacts", ""),
        benchItem(G::goTo, "Profile", "identity identities"),
        benchItem(G::goTo, "All wallets", ""),
        benchItem(G::goTo, "Agent requests", "agents mcp approvals drafts payment requests"),
        benchItem(G::goTo, "Agent activity", "agents mcp calls log"),
        benchItem(G::goTo, "Settings", "preferences theme node"),
        benchItem(G::actions, "Check for updates", "version release new"),
    };
    for (int i = 0; i < 200; ++i) list.push_back(benchItem(G::wallets, "Wallet " + std::to_string(i), "wallet"));
    for (int i = 0; i < 500; ++i) {
      list.push_back(benchItem(G::contacts, "Contact " + std::to_string(i), "pay 12D3KooW" + benchHex(i, 44)));
    }
    for (int i = 0; i < 100; ++i) {
      const std::string key = "02" + benchHex(i + 1000, 64);
      list.push_back(benchItem(G::contacts, key.substr(0, 8) + "…" + key.substr(key.size() - 6), "pay brc-100 " + key));
    }
    for (int i = 0; i < 40; ++i) {
      list.push_back(benchItem(G::payments, "−" + std::to_string(1000 + i) + " sats to peer …" + benchHex(i, 6),
                               "payment " + benchHex(i + 2000, 64)));
    }
    return list;
  }();
  return items;
}

void BM_PaletteMatches(benchmark::State& state) {
  const PaletteList& items = benchItems();
  for (auto _ : state) benchmark::DoNotOptimize(paletteMatches(items, "pa"));
  state.SetLabel(std::to_string(items.size()) + " items");
}
BENCHMARK(BM_PaletteMatches);

void BM_BareScan(benchmark::State& state) {
  const PaletteList& items = benchItems();
  for (auto _ : state) {
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string text = items[i].title + " " + items[i].keywords;
      for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (text.find("pa") != std::string::npos) hits.push_back(i);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(std::to_string(items.size()) + " items");
}
BENCHMARK(BM_BareScan);

}  // namespace
}  // namespace qm::ui
