/*
 * Runs a PagedTableModel over a real PagedList whose page reads stay pending until the test
 * completes them, so each test decides when, and in which order, pages arrive. The rig records the
 * reads asked for, the inserts and resets the model signals, and the number of format calls, and
 * the tests compare these records with what the table returns. An answered page is awaited with
 * waitUntil on the row count before its rows are checked.
 */
#include "app/ui/kit/paged_table_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QTableView>

#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

using testing::waitUntil;

struct Coin {
  std::string txid;
  long sats;
};

// A list whose page reads the test answers.
struct TableRig {
  TableRig() {
    // With pages of 3, a full page leaves the list expecting more, and a shorter one ends it. The
    // loader and the slots below capture this rig's address, so it must stay where it was made.
    list = std::make_shared<PagedList<Coin>>(loader("a"), 3);
    model = std::make_unique<PagedTableModel<Coin>>(list, QStringList{"Coin", "Amount"}, [this](const Coin& c) {
      ++formatted;
      return QStringList{QString::fromStdString(c.txid), QString::number(c.sats)};
    });
    QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      inserts.push_back(std::to_string(first) + ".." + std::to_string(last));
    });
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [this] { inserts.push_back("reset"); });
  }
  // The prefix ends up in each txid, which tells rows of a loader set by reset ("b0") from those
  // of the first one ("a0").
  PagedList<Coin>::Loader loader(std::string prefix) {
    return [this, prefix](std::size_t offset, std::size_t limit) {
      (void)limit;
      reads.push_back({prefix, offset, {}});
      return reads.back().answer.future();
    };
  }
  // Completes read i with rows numbered from its offset: answer(1, 1) on a read at offset 3 with
  // prefix "a" gives the single row "a3". The amounts start at 0 again in each page.
  void answer(std::size_t i, int count) {
    std::vector<Coin> rows;
    for (int k = 0; k < count; ++k) rows.push_back({reads[i].prefix + std::to_string(reads[i].offset + k), 100 * k});
    reads[i].answer.complete(std::move(rows));
  }
  struct Read {
    std::string prefix;
    std::size_t offset;
    Completer<std::vector<Coin>> answer;
  };
  // A deque keeps the earlier reads in place when a new one is added.
  std::deque<Read> reads;
  std::shared_ptr<PagedList<Coin>> list;
  std::unique_ptr<PagedTableModel<Coin>> model;
  std::vector<std::string> inserts;
  int formatted = 0;
};

TEST(PagedTableModelTest, FetchMoreAsksForTheNextPageOnceAndRowsArriveAsInserts) {
  TableRig rig;
  EXPECT_TRUE(rig.model->canFetchMore(QModelIndex()));
  rig.model->fetchMore(QModelIndex());
  // The first read is still unanswered, so the model offers no more and the second fetchMore must
  // add no read.
  EXPECT_FALSE(rig.model->canFetchMore(QModelIndex()));
  rig.model->fetchMore(QModelIndex());
  EXPECT_EQ(rig.reads.size(), 1u);
  rig.answer(0, 3);
  ASSERT_TRUE(waitUntil([&] { return rig.model->rowCount() == 3; }));
  EXPECT_EQ(rig.model->data(rig.model->index(2, 0)).toString(), "a2");
  EXPECT_EQ(rig.model->data(rig.model->index(1, 1)).toString(), "100");
  EXPECT_EQ(rig.model->headerData(1, Qt::Horizontal).toString(), "Amount");

  // A view asks on its own as it shows the table; reading formats nothing
  // again.
  QTableView view;
  view.setModel(rig.model.get());
  view.resize(400, 600);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return rig.reads.size() == 2; }));
  EXPECT_EQ(rig.reads[1].offset, 3u);
  // One row is fewer than the page size, so the list ends at 3 + 1 = 4 rows.
  rig.answer(1, 1);
  ASSERT_TRUE(waitUntil([&] { return rig.model->rowCount() == 4; }));
  view.grab();
  // Four rows, four calls: painting through grab() used the stored texts.
  EXPECT_EQ(rig.formatted, 4);
  EXPECT_FALSE(rig.model->canFetchMore(QModelIndex()));
  EXPECT_EQ(rig.inserts, (std::vector<std::string>{"0..2", "3..3"}));
}

TEST(PagedTableModelTest, APageThatArrivesAfterAResetIsNotShown) {
  TableRig rig;
  rig.model->fetchMore(QModelIndex());
  // The first read is still pending here, so its answer belongs to a loader the list has already
  // dropped.
  rig.list->reset(rig.loader("b"));
  rig.model->fetchMore(QModelIndex());
  rig.answer(0, 3);
  rig.answer(1, 2);
  ASSERT_TRUE(waitUntil([&] { return rig.model->rowCount() == 2; }));
  // Gives a wrongly accepted late page time to show up; checking at once could pass too early.
  testing::runFor(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.model->rowCount(), 2);
  EXPECT_EQ(rig.model->data(rig.model->index(0, 0)).toString(), "b0");
  EXPECT_EQ(rig.inserts, (std::vector<std::string>{"reset", "0..1"}));
}

}  // namespace
}  // namespace qm::ui

namespace qm::ui {
namespace {

TEST(PagedTableModelTest, OwnersPagingRulesReformattingAndHeaderAlignment) {
  TableRig rig;
  bool allowed = false;
  int asked = 0;
  rig.model->setPaging([&allowed] { return allowed; }, [&asked] { ++asked; });
  // The list has more and nothing is loading, so the refusal can only come from the owner's rule.
  EXPECT_FALSE(rig.model->canFetchMore(QModelIndex()));
  allowed = true;
  EXPECT_TRUE(rig.model->canFetchMore(QModelIndex()));
  rig.model->fetchMore(QModelIndex());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(rig.reads.empty()) << "the owner reads, not the table";

  // Rows loaded past the model still reach the table, because it listens to the list itself.
  rig.list->loadMore();
  rig.answer(0, 2);
  ASSERT_TRUE(waitUntil([&] { return rig.model->rowCount() == 2; }));
  EXPECT_EQ(rig.model->displayRow(1), (QStringList{"a1", "100"}));
  const int before = rig.formatted;
  rig.inserts.clear();
  rig.model->reformat(QStringList{"Münze", "Betrag"});
  EXPECT_EQ(rig.formatted, before + 2);
  EXPECT_EQ(rig.inserts, std::vector<std::string>{"reset"});
  EXPECT_EQ(rig.model->rowCount(), 2);
  EXPECT_EQ(rig.model->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("Betrag"));

  EXPECT_FALSE(rig.model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
  rig.model->setHeaderAlignment(1, Qt::AlignTrailing | Qt::AlignVCenter);
  EXPECT_EQ(rig.model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            static_cast<int>(Qt::AlignTrailing | Qt::AlignVCenter));
  // Setting section 1 also made an entry for section 0, which must stay empty so the view's
  // default applies.
  EXPECT_FALSE(rig.model->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
}

}  // namespace
}  // namespace qm::ui
