#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PartTestSupport.h"
#include "model/LibraryScan.h"
#include "model/LibraryState.h"
#include "model/TableState.h"

namespace vusk {
namespace {

using testing::Emissions;
using testing::item;

using SortKey = TableState::SortKey;
using KindFilter = TableState::KindFilter;

DiskImage disk(const std::string& folder, const std::string& name, std::uint64_t bytes = 0) {
    auto made = item<DiskImage>(folder, name, ".po");
    made.bytes = bytes;
    return made;
}

// A fixed clock whose deferred work waits until run() is called.
struct HeldClock {
    std::vector<std::function<void()>> waiting;
    ModelClock clock() {
        return {[] { return Date{}; },
                [this](std::chrono::milliseconds, std::function<void()> work) {
                    waiting.push_back(std::move(work));
                }};
    }
};

struct TableStateFixture : ::testing::Test {
    LibraryState library;
    HeldClock held;
    TableState table{library, held.clock(), [] {
                         return UITheme::eightBit;
                     }};

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& row : table.rows())
            out.push_back(row.name());
        return out;
    }
};

TEST_F(TableStateFixture, EachChoiceSignalsOnceAndOnlyForARealChange) {
    library.show(
        {disk("Games", "Chess", 3000), disk("", "Attic", 1000), disk("Games", "Pong", 2000)}, {},
        {"Waiting"}, {}, {}, {"Games"});
    Emissions reset(&table, &TableState::rowsReset);
    Emissions order(&table, &TableState::orderChanged);
    Emissions filter(&table, &TableState::filterChanged);

    // Each step's resets, changes of the order and changes of the kind or folder.
    const struct {
        std::function<void()> step;
        int resets;
        int orders;
        int filters;
    } steps[] = {
        {[&] { table.setSortKey(SortKey::type); }, 0, 0, 0}, // the order in force
        {[&] { table.setSortKey(SortKey::size); }, 1, 1, 0},
        {[&] { table.setSortAscending(true); }, 0, 0, 0},
        {[&] { table.setSort(SortKey::size); }, 1, 1, 0}, // the same key flips, as one change
        {[&] { table.setSort(SortKey::name); }, 1, 1, 0}, // another key, ascending, as one change
        {[&] { table.setSelectedFolder("Games"); }, 1, 0, 1},
        {[&] { table.setSelectedFolder("Games"); }, 0, 0, 0},
        {[&] { table.setKindFilter(KindFilter::all); }, 0, 0, 0},
        {[&] { table.setKindFilter(KindFilter::audio); }, 1, 0, 1},
        {[&] { table.setSelectedFolder(std::nullopt); }, 1, 0, 1},
    };
    int resets = 0;
    int orders = 0;
    int filters = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].step();
        resets += steps[i].resets;
        orders += steps[i].orders;
        filters += steps[i].filters;
        EXPECT_EQ(reset.count, resets) << "step " << i;
        EXPECT_EQ(order.count, orders) << "step " << i;
        EXPECT_EQ(filter.count, filters) << "step " << i;
    }
    EXPECT_EQ(table.sortKey(), SortKey::name);
    EXPECT_TRUE(table.sortAscending());
    EXPECT_EQ(table.selectedFolder(), std::nullopt);
    EXPECT_EQ(table.kindFilter(), KindFilter::audio);
}

TEST_F(TableStateFixture, RowsFollowTheChoicesAndNewLists) {
    library.show(
        {disk("Games", "Chess", 3000), disk("", "Attic", 1000), disk("Games", "Pong", 2000)}, {},
        {"Waiting"}, {}, {}, {"Games"});
    table.setSortKey(SortKey::name);
    EXPECT_EQ(names(), (std::vector<std::string>{"Attic", "Chess", "Pong", "Waiting"}));
    table.setSortKey(SortKey::size);
    table.setSortAscending(false);
    EXPECT_EQ(names(), (std::vector<std::string>{"Chess", "Pong", "Attic", "Waiting"}));
    // Inside a folder: its items only, none of those waiting for a conversion.
    table.setSelectedFolder("Games");
    EXPECT_EQ(names(), (std::vector<std::string>{"Chess", "Pong"}));
    EXPECT_EQ(table.count(KindFilter::disks), 2);
    table.setKindFilter(KindFilter::audio);
    EXPECT_TRUE(names().empty());
    table.setKindFilter(KindFilter::all);

    // New lists are a new row set, announced once, and the rows are theirs.
    Emissions reset(&table, &TableState::rowsReset);
    Emissions choices(&table, &TableState::orderChanged);
    Emissions filters(&table, &TableState::filterChanged);
    library.show({disk("Games", "Zork", 10), disk("Games", "Arkanoid", 20)}, {}, {}, {}, {},
                 {"Games"});
    EXPECT_EQ(reset.count, 1);
    EXPECT_EQ(choices.count + filters.count, 0) << "new lists are no new choice";
    EXPECT_EQ(names(), (std::vector<std::string>{"Arkanoid", "Zork"}));
    library.clear();
    EXPECT_EQ(reset.count, 2);
    EXPECT_TRUE(table.rows().empty());
}

// A scan's lists and their seed, as a scan worker makes them.
struct Scanned {
    std::shared_ptr<LibraryScan> scan = std::make_shared<LibraryScan>();
    std::shared_ptr<TableState::Seed> seed;
    Scanned(std::vector<DiskImage> images, const TableState::Choice& choice,
            TableState::Memo& memo) {
        scan->images = std::move(images);
        scan->folders = {"Games"};
        seed = TableState::seed(*scan, UITheme::eightBit, choice, memo);
    }
};

TEST_F(TableStateFixture, ASeedServesTheListsItCameWithAndNoOthers) {
    const auto memo = TableState::newMemo();
    TableState::Choice byName;
    byName.key = SortKey::name;
    table.setSortKey(SortKey::name);

    // Handed over with its lists: the rows are the seed's, pointing into the lists held.
    Scanned first({disk("Games", "Zork"), disk("Games", "Chess")}, byName, *memo);
    library.take(*first.scan, nullptr);
    table.takeSeed(first.seed);
    EXPECT_EQ(names(), (std::vector<std::string>{"Chess", "Zork"}));
    for (const auto& row : table.rows())
        EXPECT_TRUE(row.image >= library.images().data() &&
                    row.image < library.images().data() + library.images().size());

    // Lists replaced again before the rows were asked for: the seed taken is of other lists.
    Scanned second({disk("Games", "Alpha"), disk("Games", "Beta")}, byName, *memo);
    library.take(*second.scan, nullptr);
    table.takeSeed(second.seed);
    library.show({disk("Games", "Gamma"), disk("Games", "Delta")}, {}, {}, {}, {}, {"Games"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Delta", "Gamma"}));

    // A seed whose items are not those of the lists held is not used either.
    Scanned third({disk("Games", "One")}, byName, *memo);
    library.show({disk("Games", "Two"), disk("Games", "Three")}, {}, {}, {}, {}, {"Games"});
    table.takeSeed(third.seed);
    EXPECT_EQ(names(), (std::vector<std::string>{"Three", "Two"}));
}

TEST_F(TableStateFixture, ColumnsSignalOnlyWhenTheyChange) {
    library.show({disk("Games", "A title long enough to widen its column")}, {}, {}, {}, {},
                 {"Games"});
    Emissions columns(&table, &TableState::columnsChanged);
    table.autoLayout();
    EXPECT_EQ(columns.count, 1);
    table.autoLayout();
    EXPECT_EQ(columns.count, 1); // laid out already

    table.setColumnWidth(TableColumn::size, 90);
    EXPECT_EQ(columns.count, 2);
    EXPECT_EQ(table.cols().width(TableColumn::size), 90);
    EXPECT_EQ(table.userCols().count(TableColumn::size), 1u);
    table.setColumnWidth(TableColumn::size, 90);
    EXPECT_EQ(columns.count, 2);
    table.setColumnWidth(TableColumn::size, 5000);
    EXPECT_EQ(table.cols().width(TableColumn::size), 640);

    // Forgetting the hand-sized column lays it out again, as one change.
    table.fitAllColumns();
    EXPECT_EQ(columns.count, 4);
    EXPECT_TRUE(table.userCols().empty());
    table.fitAllColumns();
    EXPECT_EQ(columns.count, 4);

    // Width reports in a burst lay out once, after the last of them.
    table.noteTableWidth(900);
    EXPECT_EQ(columns.count, 5);
    table.noteTableWidth(900.3); // no change
    table.noteTableWidth(1000);
    table.noteTableWidth(1100);
    EXPECT_EQ(columns.count, 5);
    ASSERT_EQ(held.waiting.size(), 2u);
    for (auto& work : held.waiting)
        work();
    EXPECT_EQ(columns.count, 6);
    EXPECT_EQ(table.tableWidth(), 1100);
}

} // namespace
} // namespace vusk
