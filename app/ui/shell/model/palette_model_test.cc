#include "app/ui/shell/model/palette_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

using Strings = std::vector<std::string>;

PaletteItem paletteItem(PaletteGroup group, std::string title, std::string keywords = {}) {
  PaletteItem item;
  item.group = group;
  item.title = std::move(title);
  item.keywords = std::move(keywords);
  return item;
}

Strings shownTitles(const PaletteList& items, const std::string& field) {
  Strings titles;
  for (std::size_t i : paletteMatches(items, field)) titles.push_back(items[i].title);
  return titles;
}

TEST(PaletteMatchingTest, QueriesAndCases) {
  using G = PaletteGroup;
  const PaletteList items = {
      paletteItem(G::actions, "New payment…", "send pay"),
      paletteItem(G::goTo, "Overview"),
      paletteItem(G::contacts, "Ångström", "pay peer1"),
      paletteItem(G::actions, "Pay a key…", "send"),
      paletteItem(G::payments, "ΣΊΣΥΦΟΣ paid", "payment tx1"),
      paletteItem(G::actions, "Check for updates", "version"),
  };
  struct Case {
    const char* field;
    Strings shown;
  };
  const Case cases[] = {
      // Actions and go-to only, in list order: the last action under a second
      // heading of its group.
      {"", {"New payment…", "Overview", "Pay a key…", "Check for updates"}},
      {" \t\u00a0", {"New payment…", "Overview", "Pay a key…", "Check for updates"}},
      // The title prefix first; its group leads.
      {"pay", {"Pay a key…", "New payment…", "Ångström", "ΣΊΣΥΦΟΣ paid"}},
      {"  PAY ", {"Pay a key…", "New payment…", "Ångström", "ΣΊΣΥΦΟΣ paid"}},
      // The whole query must begin the title, not only its first word.
      {"pay send", {"New payment…", "Pay a key…"}},
      {"pay a", {"Pay a key…", "New payment…", "Ångström", "ΣΊΣΥΦΟΣ paid"}},
      // Every word, anywhere, in any order; beyond ASCII too.
      {"ÅNG", {"Ångström"}},
      {"σίσυφ", {"ΣΊΣΥΦΟΣ paid"}},
      {"tx1 paid", {"ΣΊΣΥΦΟΣ paid"}},
      {"peer1", {"Ångström"}},
      {"pay ång", {"Ångström"}},
      {"nothing here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shownTitles(items, c.field), c.shown) << "\"" << c.field << "\"";
}

TEST(PaletteMatchingTest, ManyMatchesKeepTheirOrderAndAreCut) {
  PaletteList items;
  for (int i = 0; i < 70; ++i) {
    items.push_back(paletteItem(i % 2 == 0 ? PaletteGroup::contacts : PaletteGroup::payments,
                                "row " + std::to_string(i), "pay"));
  }
  items.push_back(paletteItem(PaletteGroup::payments, "pay first"));
  const std::vector<std::size_t> shown = paletteMatches(items, "pay");
  ASSERT_EQ(shown.size(), kPaletteMaxMatches);
  // The payments lead (their item ranks best), in list order after it.
  EXPECT_EQ(items[shown[0]].title, "pay first");
  EXPECT_EQ(items[shown[1]].title, "row 1");
  EXPECT_EQ(items[shown[35]].title, "row 69");
  EXPECT_EQ(items[shown[36]].title, "row 0");
  EXPECT_EQ(items[shown[39]].title, "row 6");
  // No limit without a query.
  for (auto& item : items) item.group = PaletteGroup::goTo;
  EXPECT_EQ(paletteMatches(items, "").size(), items.size());
}

TEST(PaletteMatchingTest, ScrollRule) {
  struct Case {
    std::size_t selected;
    std::optional<double> top;
    std::optional<double> target;
  };
  const Case cases[] = {
      {0, std::nullopt, std::nullopt},  // not laid out
      {0, 0, std::nullopt},
      {7, 0, std::nullopt},   // 266 is within 300 of the top
      {8, 0, 4},              // 304 is 4 beyond it
      {12, 100, 156},
      {2, 100, 76},           // above the visible top
      {3, 114, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paletteScrollTarget(c.selected, c.top), c.target) << c.selected;
  }
}

class PaletteRig {
 public:
  PaletteRig() : loop(EventLoop::createVirtual()), stream(std::make_shared<StreamController<PaletteList>>()) {
    palette = std::make_unique<PaletteModel>(stream->stream());
  }

  void send(PaletteList list) {
    stream->add(std::move(list));
    loop->runUntilIdle();
  }
  PaletteItem recorded(PaletteGroup group, const std::string& title, std::string keywords = {}) {
    PaletteItem item = paletteItem(group, title, std::move(keywords));
    item.action = [this, title] { ran.push_back(title + (palette->isClosed() ? " after close" : " while open")); };
    return item;
  }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<StreamController<PaletteList>> stream;
  std::unique_ptr<PaletteModel> palette;
  Strings ran;
};

TEST(PaletteModelTest, SelectionKeysAndClosing) {
  PaletteRig rig;
  EXPECT_TRUE(rig.palette->items().empty()) << "nothing until the first list";
  EXPECT_FALSE(rig.palette->enter()) << "Enter without a match is left to the field";
  rig.send({rig.recorded(PaletteGroup::actions, "One"), rig.recorded(PaletteGroup::actions, "Two"),
            rig.recorded(PaletteGroup::goTo, "Three")});
  // Up at the first match and Down at the last stay there.
  EXPECT_TRUE(rig.palette->move(-1));
  EXPECT_EQ(rig.palette->selected(), 0u);
  for (int i = 0; i < 5; ++i) rig.palette->move(+1);
  EXPECT_EQ(rig.palette->selected(), 2u);
  // Typing puts the selection back on the first match; so does moving the cursor.
  rig.palette->setFieldText("t");
  EXPECT_EQ(rig.palette->selected(), 0u);
  rig.palette->move(+1);
  EXPECT_EQ(rig.palette->selected(), 1u);
  rig.palette->fieldCursorMoved();
  EXPECT_EQ(rig.palette->selected(), 0u);
  // A new list with fewer matches: the selection is clamped when read.
  rig.palette->move(+1);
  rig.send({rig.recorded(PaletteGroup::actions, "Two")});
  EXPECT_EQ(rig.palette->selected(), 0u);
  EXPECT_EQ(rig.palette->matches().size(), 1u);
  rig.palette->setFieldText("zzz");
  EXPECT_FALSE(rig.palette->move(+1));
  EXPECT_FALSE(rig.palette->enter());
  EXPECT_FALSE(rig.palette->isClosed());
  // Enter closes with the selected match; its action runs after the close,
  // as a later task.
  rig.palette->setFieldText("two");
  EXPECT_TRUE(rig.palette->enter());
  EXPECT_TRUE(rig.palette->isClosed());
  EXPECT_TRUE(rig.ran.empty());
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.ran, Strings{"Two after close"});
  EXPECT_TRUE(rig.palette->closed().isCompleted());
  // A list arriving after the close is ignored.
  rig.send({rig.recorded(PaletteGroup::actions, "Late")});
  EXPECT_EQ(rig.palette->items().size(), 1u);
}

TEST(PaletteModelTest, ClickHoverAndEscape) {
  {
    PaletteRig rig;
    rig.send({rig.recorded(PaletteGroup::actions, "One"), rig.recorded(PaletteGroup::goTo, "Two")});
    rig.palette->hover(1);
    EXPECT_EQ(rig.palette->selected(), 1u);
    rig.palette->choose(1);
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.ran, Strings{"Two after close"});
  }
  {
    PaletteRig rig;
    rig.send({rig.recorded(PaletteGroup::actions, "One")});
    rig.palette->dismiss();
    rig.loop->runUntilIdle();
    EXPECT_TRUE(rig.palette->isClosed());
    EXPECT_TRUE(rig.palette->closed().isCompleted());
    EXPECT_TRUE(rig.ran.empty());
    EXPECT_FALSE(rig.palette->enter());
  }
}

}  // namespace
}  // namespace qm::ui
