#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Time.h"
#include "library/DiskImage.h"
#include "media/AudioTrack.h"
#include "media/StillPic.h"

#include "model/ColumnLayout.h"
#include "model/ModelClock.h"
#include "model/Theme.h"

namespace vusk {

class LibraryState;
struct LibraryScan;

// The library table: which rows it shows (the kind, the folder and the order chosen) over the
// lists of the library it is given, and its columns' widths. Main thread only, but for the seed
// (seed()), which a scan makes on its worker.
//
// rowsReset() says the rows shown were worked out anew: the whole row set, as a table model's
// reset; it comes with every new choice and every replacement of the library's lists. A new
// choice says which of them changed as well: orderChanged() for the order, filterChanged() for
// the kind or the folder. columnsChanged() says cols() or userCols() changed. All only for a
// real change.
class TableState : public QObject {
    Q_OBJECT

public:
    enum class SortKey { type, boot, name, folder, volume, created, modified, size, blocks };
    enum class KindFilter { all, disks, audio, pictures };

    // One line of the table. A row points into the library's lists: it stays valid until those
    // lists next change (a rescan), and is read on the main thread only.
    struct Row {
        enum class Kind { image, track, pending, picture, pendingPic };
        Kind kind = Kind::image;
        const DiskImage* image = nullptr;     // kind image
        const AudioTrack* track = nullptr;    // kind track
        const StillPic* picture = nullptr;    // kind picture
        const std::string* waiting = nullptr; // kinds pending and pendingPic: the file's name

        // "i:", "a:", "p:", "pic:" or "pp:" and the item's key.
        std::string id() const;
        const std::string& name() const;
        std::uint64_t bytes() const;
        // Absent for the rows still waiting for their conversion.
        std::optional<Date> created() const;
        std::optional<Date> modified() const;
        const std::string& folder() const;
    };

    // The choices the rows shown are made for.
    struct Choice {
        KindFilter kind = KindFilter::all;
        std::optional<std::string> folder;
        SortKey key = SortKey::type;
        bool ascending = true;
        bool operator==(const Choice&) const = default;
    };

    // What was measured and collated so far, kept across rescans by the scan worker.
    struct Memo;
    // The table's first pass over a scan's lists (collation ranks, cell widths in both looks'
    // fonts, the rows for the choices when the scan began), worked out on the scan worker, so
    // that neither the publication of a scan nor a look switch measures or sorts 50,000 rows on
    // the main thread.
    struct Seed;

    // Reads the lists of `library`; its look (the fonts its widths are measured in) from
    // `look`; waits for a pause in width reports with `clock`.
    TableState(const LibraryState& library, ModelClock clock, std::function<UITheme()> look,
               QObject* parent = nullptr);
    ~TableState() override;
    TableState(const TableState&) = delete;
    TableState& operator=(const TableState&) = delete;

    // --- The choices ---

    const Choice& choice() const { return choice_; }
    SortKey sortKey() const { return choice_.key; }
    void setSortKey(SortKey key);
    bool sortAscending() const { return choice_.ascending; }
    void setSortAscending(bool ascending);
    // The same key again flips the direction; another key sorts by it ascending. One change.
    void setSort(SortKey key);
    KindFilter kindFilter() const { return choice_.kind; }
    // Lays the columns out again for the rows of that kind, in the same step.
    void setKindFilter(KindFilter kind);
    const std::optional<std::string>& selectedFolder() const { return choice_.folder; }
    void setSelectedFolder(std::optional<std::string> folder);

    // --- The rows ---

    // The rows shown, of the chosen kind inside the chosen folder, in display order. Worked out
    // again only when the lists, the kind, the folder or the order changed.
    const std::vector<Row>& rows() const;
    // Library items of a kind inside the selected folder; waiting conversions are not counted.
    std::int64_t count(KindFilter kind) const;
    // Bootable disk images inside the selected folder, whatever the kind filter.
    std::int64_t bootableCount() const;

    // A memo for a scan worker to keep.
    static std::shared_ptr<Memo> newMemo();
    // The seed of a scan's lists for the look shown first and the choices; on the scan worker.
    static std::shared_ptr<Seed> seed(const LibraryScan& scan, UITheme look, const Choice& choice,
                                      Memo& memo);
    // Takes a seed made from the lists the library holds now; rows() uses it in place of a pass
    // of its own. A seed stays unused once the lists are replaced again.
    void takeSeed(std::shared_ptr<Seed> seed);

    // --- The columns ---

    const ColumnLayout& cols() const { return cols_; }
    // The columns the person sized by hand, and the table width last reported.
    const std::set<TableColumn>& userCols() const { return userCols_; }
    double tableWidth() const { return tableWidth_; }
    // Fits the columns to the rows now shown and the table's width.
    void autoLayout();
    // A text's width in the look's table font, raised to a whole point.
    double textWidth(const QString& text, double size, bool bold) const;
    // The width that fits the column's title and the texts of the rows shown now.
    double fitWidth(TableColumn column, std::optional<double> cap = std::nullopt) const;
    // A dragged width, held to the column's minimum and 640; the column counts as hand-sized.
    void setColumnWidth(TableColumn column, double width);
    // Fits one column (the folder up to 360); the column counts as hand-sized.
    void fitColumn(TableColumn column);
    // Every column counts as not hand-sized again, and all are laid out.
    void fitAllColumns();
    // The table's width. A change of half a point or less is no change; while width reports
    // come in quick succession (the window being resized) the relayout waits until 0.08 s
    // after the last one.
    void noteTableWidth(double width);

    // --- Texts ---

    // The raw texts of the orders and kinds; none for any other text.
    static std::optional<SortKey> sortKeyFromRawValue(std::string_view raw);
    static std::string rawValue(SortKey key);
    static std::optional<KindFilter> kindFilterFromRawValue(std::string_view raw);
    static std::string rawValue(KindFilter kind);
    // The text by which the volume order places a row: the volume name, a track's length,
    // "SHR", or empty.
    static std::string volumeKey(const Row& row);
    // The text a cell shows, for measuring; none for the type and boot columns.
    static std::optional<std::string> cellText(const Row& row, TableColumn column);
    // "1023 KB", "1.5 MB".
    static std::string sizeString(std::uint64_t bytes);
    // A track's length from its PCM bytes: "0:00", "60:05".
    static std::string durationString(std::uint64_t bytes);

Q_SIGNALS:
    // The rows shown were worked out anew: a new order, kind or folder, or new lists.
    void rowsReset();
    // sortKey() or sortAscending() changed; after rowsReset().
    void orderChanged();
    // kindFilter() or selectedFolder() changed; after rowsReset().
    void filterChanged();
    // cols() or userCols() changed.
    void columnsChanged();

private:
    struct Cache;
    // Filters and sorts the cache's entries into its rows for the choices.
    static void arrangeRows(Cache& cache, const Choice& choice);
    void changeChoice(const std::function<void(Choice&)>& change);
    // Fits the columns; true when cols() changed. Says nothing.
    bool layOut();
    // Gives the column that width; it counts as hand-sized.
    void sizeByHand(TableColumn column, double width);
    void relayoutSoon();

    const LibraryState& library_;
    ModelClock clock_;
    std::function<UITheme()> look_;
    Choice choice_;
    ColumnLayout cols_ = ColumnLayout::stock();
    std::set<TableColumn> userCols_;
    double tableWidth_ = 0;
    std::optional<Date> lastWidthNote_;
    std::uint64_t pendingColumnFit_ = 0; // the delayed relayout's serial; 0 for none
    // A scan's seed, for the lists it was handed over with.
    mutable std::shared_ptr<Seed> seed_;
    // What is derived from the lists and the choices, made on the first call that needs it.
    mutable std::shared_ptr<Cache> cache_;
};

} // namespace vusk
