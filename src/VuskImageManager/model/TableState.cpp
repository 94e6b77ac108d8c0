#include "model/TableState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <unordered_map>

#include <QFontMetricsF>
#include <QPointer>

#include "common/FileStamp.h"
#include "common/Text.h"

#include "model/LibraryScan.h"
#include "model/LibraryState.h"
#include "model/LookFont.h"

namespace vusk {

namespace {

const std::string noText;

constexpr auto burstGap = std::chrono::milliseconds(80);

// The folder itself or a folder below it; "Games" holds "Games/Arcade" but not "Games2".
bool inside(const std::string& folder, const std::optional<std::string>& selected) {
    if (!selected)
        return true;
    const std::string& of = *selected;
    return folder == of || (folder.size() > of.size() && folder.compare(0, of.size(), of) == 0 &&
                            folder[of.size()] == '/');
}

// The columns whose cells have texts, in the order of the width cache.
constexpr std::array<TableColumn, 7> textColumns{
    TableColumn::name,     TableColumn::folder, TableColumn::volume, TableColumn::created,
    TableColumn::modified, TableColumn::size,   TableColumn::blocks};

int textSlot(TableColumn column) {
    for (std::size_t i = 0; i < textColumns.size(); ++i)
        if (textColumns[i] == column)
            return static_cast<int>(i);
    return -1;
}

// A date as a number that orders as the date does.
std::uint64_t dateNumber(Date date) {
    const auto ticks = date.time_since_epoch().count();
    return static_cast<std::uint64_t>(ticks) ^ (std::uint64_t{1} << 63);
}

} // namespace

// What was measured and collated so far, kept across rescans: most texts of a library come back
// unchanged.
struct TableState::Memo {
    // Widths of texts per look and font size (12 for names, 11 for the rest).
    std::array<std::array<std::unordered_map<std::string, float>, 2>, 2> measured;
    // The same for dates by the quarter hour they fall in (no time zone moves a day's start
    // off a quarter hour).
    std::array<std::unordered_map<std::int64_t, float>, 2> dateWidths;
    // The collation keys of names.
    std::unordered_map<std::string, std::string> nameKeys;

    // Kept for what the library holds, not for every library ever shown.
    void trim() {
        for (auto& look : measured)
            for (auto& texts : look)
                if (texts.size() > 1'000'000)
                    texts.clear();
        if (nameKeys.size() > 1'000'000)
            nameKeys.clear();
    }
};

namespace {

// A library item as the table holds it, with its ranks.
struct TableEntry {
    TableState::Row row;
    std::uint32_t nameRank = 0;
    std::uint32_t folderId = 0;
};

// The orders' ranks over the entries: distinct folder texts by id, and the rank of each in the
// case-insensitive order.
struct EntryOrder {
    std::vector<std::string> folderTexts;
    std::vector<std::uint32_t> folderRank;
};

} // namespace

// What is derived from the library lists and the table's choices, kept while they stay the same.
// Every library item is an entry, in the gathered order of the kind "all": disk images, tracks,
// audio waiting, pictures, pictures waiting.
struct TableState::Cache {
    std::uint64_t libraryRev = 0;
    std::vector<TableEntry> entries;
    EntryOrder order;
    // The volume texts, worked out on the first sort by volume.
    bool volumesReady = false;
    std::vector<std::uint32_t> volumeId;
    std::vector<std::string> volumeTexts;
    std::vector<std::uint32_t> volumeRank;

    // The rows shown, for the choices they were made with.
    bool rowsReady = false;
    Choice choice;
    std::vector<std::uint32_t> shown; // entry numbers in display order
    std::vector<Row> rows;

    // Cell widths per look and text column, per entry; negative when not measured yet.
    std::array<std::array<std::vector<float>, textColumns.size()>, 2> widths;
    // The widest of a column's title and cells over the rows shown, per look; negative until
    // worked out for these rows. Every relayout asks for it again, and only other rows change it.
    std::array<std::array<double, textColumns.size()>, 2> shownFit = unknownFits();
    Memo memo;

    static std::array<std::array<double, textColumns.size()>, 2> unknownFits() {
        std::array<std::array<double, textColumns.size()>, 2> fits{};
        for (auto& look : fits)
            look.fill(-1);
        return fits;
    }
};

// The table worked out on the scan worker for one scan's lists: the entries (pointing into the
// scan's lists, which the model takes over without moving their items), their ranks, the cells'
// widths in both looks (all measured) and the rows for the table's choices when the scan began;
// so that neither the publication of a scan nor a look switch measures or sorts 50,000 rows on
// the main thread.
struct TableState::Seed {
    std::uint64_t libraryRev = 0;
    std::shared_ptr<Cache> cache;
};

// Ranks of collation keys; equal keys share one.
static std::vector<std::uint32_t> ranksOf(const std::vector<const std::string*>& keys) {
    std::vector<std::uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *keys[a] < *keys[b]; });
    std::vector<std::uint32_t> rank(keys.size());
    std::uint32_t current = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && *keys[order[i]] != *keys[order[i - 1]])
            ++current;
        rank[order[i]] = current;
    }
    return rank;
}

// Ranks of texts in the localized case-insensitive order; texts that compare equal share one.
static std::vector<std::uint32_t> collationRanks(const std::vector<std::string>& texts) {
    std::vector<std::string> keys;
    keys.reserve(texts.size());
    for (const auto& text : texts)
        keys.push_back(Text::sortKey(text));
    std::vector<const std::string*> pointers;
    pointers.reserve(keys.size());
    for (const auto& key : keys)
        pointers.push_back(&key);
    return ranksOf(pointers);
}

namespace {

std::vector<TableEntry> entriesOf(const std::vector<DiskImage>& images,
                                  const std::vector<AudioTrack>& tracks,
                                  const std::vector<std::string>& pendingAudio,
                                  const std::vector<StillPic>& pictures,
                                  const std::vector<std::string>& pendingPics) {
    using Row = TableState::Row;
    using Kind = Row::Kind;
    std::vector<TableEntry> entries;
    entries.reserve(images.size() + tracks.size() + pendingAudio.size() + pictures.size() +
                    pendingPics.size());
    for (const auto& image : images)
        entries.push_back({Row{Kind::image, &image, nullptr, nullptr, nullptr}, 0, 0});
    for (const auto& track : tracks)
        entries.push_back({Row{Kind::track, nullptr, &track, nullptr, nullptr}, 0, 0});
    for (const auto& name : pendingAudio)
        entries.push_back({Row{Kind::pending, nullptr, nullptr, nullptr, &name}, 0, 0});
    for (const auto& picture : pictures)
        entries.push_back({Row{Kind::picture, nullptr, nullptr, &picture, nullptr}, 0, 0});
    for (const auto& name : pendingPics)
        entries.push_back({Row{Kind::pendingPic, nullptr, nullptr, nullptr, &name}, 0, 0});
    return entries;
}

// Ranks the entries by name and folder; names' collation keys are taken from and added to
// `nameKeys`.
EntryOrder rankEntries(std::vector<TableEntry>& entries,
                       std::unordered_map<std::string, std::string>& nameKeys) {
    std::vector<const std::string*> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) {
        const std::string& name = entry.row.name();
        auto found = nameKeys.find(name);
        if (found == nameKeys.end())
            found = nameKeys.emplace(name, Text::sortKey(name)).first;
        keys.push_back(&found->second);
    }
    const auto nameRanks = ranksOf(keys);
    EntryOrder order;
    std::unordered_map<std::string, std::uint32_t> folderIds;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].nameRank = nameRanks[i];
        const std::string& folder = entries[i].row.folder();
        auto [at, added] =
            folderIds.emplace(folder, static_cast<std::uint32_t>(order.folderTexts.size()));
        if (added)
            order.folderTexts.push_back(folder);
        entries[i].folderId = at->second;
    }
    order.folderRank = collationRanks(order.folderTexts);
    return order;
}

// A bound of a plain ASCII text's width: the sum of its letters' widths, with room for kerning.
class TextBound {
public:
    explicit TextBound(const QFontMetricsF& metrics) {
        for (int c = 32; c < 127; ++c)
            ascii_[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
    }
    std::optional<double> operator()(const std::string& text) const {
        qreal sum = 0;
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 32 || byte >= 127)
                return std::nullopt;
            sum += ascii_[byte];
        }
        return std::ceil(sum * 1.02 + 2);
    }

private:
    std::array<qreal, 128> ascii_{};
};

// A cell's width in its column's font (`metrics`), in the look whose texts and dates measured
// so far are given. Dates, sizes and block counts repeat: each distinct text is measured once.
// With a bound, a text that cannot pass the bar is not measured: its bound comes back instead,
// as a number below -1.
float cellWidth(const TableState::Row& row, TableColumn column, const QFontMetricsF& metrics,
                std::unordered_map<std::string, float>& measured,
                std::unordered_map<std::int64_t, float>& dateWidths, const TextBound* bound,
                double bar) {
    if (column == TableColumn::created || column == TableColumn::modified) {
        const auto date = column == TableColumn::created ? row.created() : row.modified();
        if (date && *date != distantPast) {
            const auto bucket =
                std::chrono::floor<std::chrono::duration<std::int64_t, std::ratio<900>>>(
                    date->time_since_epoch())
                    .count();
            const auto found = dateWidths.find(bucket);
            if (found != dateWidths.end())
                return found->second;
            const auto width = static_cast<float>(std::ceil(metrics.horizontalAdvance(
                QString::fromStdString(*TableState::cellText(row, column)))));
            dateWidths.emplace(bucket, width);
            return width;
        }
    }
    const auto text = TableState::cellText(row, column);
    if (!text)
        return 0;
    if (const auto seen = measured.find(*text); seen != measured.end())
        return seen->second;
    if (bound)
        if (const auto most = (*bound)(*text); most && *most <= bar)
            return static_cast<float>(-*most - 2);
    const auto width =
        static_cast<float>(std::ceil(metrics.horizontalAdvance(QString::fromStdString(*text))));
    measured.emplace(*text, width);
    return width;
}

// The font of a text column's cells.
QFont cellFont(const Theme& theme, TableColumn column) {
    return LookFont::of(theme, column == TableColumn::name ? 12 : 11, false);
}

// A column's width from the widest of its title and cells.
double widthFor(TableColumn column, double value, std::optional<double> cap) {
    const double limit = cap ? *cap
                             : (column == TableColumn::folder ? 150
                                : column == TableColumn::name ? 420
                                                              : 640);
    double width = 0;
    switch (column) {
    case TableColumn::type:
        width = std::max(value + 12, 30.0);
        break;
    case TableColumn::name:
        width = std::max(value + 12, 28.0);
        break;
    case TableColumn::boot:
        width = std::max(value + 4, 24.0);
        break;
    default:
        width = std::max(value + 20, minWidth(column));
        break;
    }
    return std::min(width, limit);
}

} // namespace

TableState::TableState(const LibraryState& library, ModelClock clock, std::function<UITheme()> look,
                       QObject* parent)
    : QObject(parent), library_(library), clock_(std::move(clock)), look_(std::move(look)) {
    // New lists are a new row set; the rows are worked out from them when next asked for.
    connect(&library_, &LibraryState::replaced, this, [this] { Q_EMIT rowsReset(); });
}

TableState::~TableState() = default;

std::shared_ptr<TableState::Memo> TableState::newMemo() {
    return std::make_shared<Memo>();
}

std::shared_ptr<TableState::Seed> TableState::seed(const LibraryScan& scan, UITheme theme,
                                                   const Choice& choice, Memo& memo) {
    memo.trim();
    auto seed = std::make_shared<Seed>();
    seed->cache = std::make_shared<Cache>();
    Cache& cache = *seed->cache;
    cache.entries = entriesOf(scan.images, scan.audio.tracks, scan.audio.pending,
                              scan.pictures.pictures, scan.pictures.pending);
    const auto& entries = cache.entries;
    cache.order = rankEntries(cache.entries, memo.nameKeys);
    // The look shown first: its widths are wanted first should the memo be cold.
    const std::array<UITheme, 2> looks{theme,
                                       theme == UITheme::gs ? UITheme::eightBit : UITheme::gs};
    for (const UITheme each : looks) {
        const Theme& look = Theme::of(each);
        const std::size_t at = look.isPhosphor ? 0 : 1;
        for (std::size_t slot = 0; slot < textColumns.size(); ++slot) {
            const TableColumn column = textColumns[slot];
            const QFontMetricsF metrics(cellFont(look, column));
            auto& measured = memo.measured[at][column == TableColumn::name ? 0 : 1];
            auto& widths = cache.widths[at][slot];
            widths.reserve(entries.size());
            for (const auto& entry : entries)
                widths.push_back(cellWidth(entry.row, column, metrics, measured,
                                           memo.dateWidths[at], nullptr, 0));
        }
    }
    arrangeRows(cache, choice);
    return seed;
}

// --- Rows ---

std::string TableState::Row::id() const {
    switch (kind) {
    case Kind::image:
        return "i:" + image->id();
    case Kind::track:
        return "a:" + track->fileName;
    case Kind::pending:
        return "p:" + *waiting;
    case Kind::picture:
        return "pic:" + picture->fileName;
    case Kind::pendingPic:
        return "pp:" + *waiting;
    }
    return {};
}

const std::string& TableState::Row::name() const {
    switch (kind) {
    case Kind::image:
        return image->displayName;
    case Kind::track:
        return track->displayName;
    case Kind::picture:
        return picture->displayName;
    case Kind::pending:
    case Kind::pendingPic:
        return *waiting;
    }
    return noText;
}

std::uint64_t TableState::Row::bytes() const {
    switch (kind) {
    case Kind::image:
        return image->bytes;
    case Kind::track:
        return track->bytes;
    case Kind::picture:
        return picture->bytes;
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return 0;
}

std::optional<Date> TableState::Row::created() const {
    switch (kind) {
    case Kind::image:
        return image->created;
    case Kind::track:
        return track->created;
    case Kind::picture:
        return picture->created;
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return std::nullopt;
}

std::optional<Date> TableState::Row::modified() const {
    switch (kind) {
    case Kind::image:
        return image->modified;
    case Kind::track:
        return track->modified;
    case Kind::picture:
        return picture->modified;
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return std::nullopt;
}

const std::string& TableState::Row::folder() const {
    switch (kind) {
    case Kind::image:
        return image->folder;
    case Kind::track:
        return track->folder;
    case Kind::picture:
        return picture->folder;
    case Kind::pending:
    case Kind::pendingPic:
        break;
    }
    return noText;
}

// --- Raw texts ---

namespace {

constexpr std::array<TableState::SortKey, 9> allSortKeys{
    TableState::SortKey::type,     TableState::SortKey::boot,   TableState::SortKey::name,
    TableState::SortKey::folder,   TableState::SortKey::volume, TableState::SortKey::created,
    TableState::SortKey::modified, TableState::SortKey::size,   TableState::SortKey::blocks};
constexpr std::array<TableState::KindFilter, 4> allKinds{
    TableState::KindFilter::all, TableState::KindFilter::disks, TableState::KindFilter::audio,
    TableState::KindFilter::pictures};

} // namespace

std::string TableState::rawValue(SortKey key) {
    static const std::array<const char*, 9> names{"type",    "boot",     "name", "folder", "volume",
                                                  "created", "modified", "size", "blocks"};
    return names[static_cast<std::size_t>(key)];
}

std::optional<TableState::SortKey> TableState::sortKeyFromRawValue(std::string_view raw) {
    for (const SortKey key : allSortKeys)
        if (rawValue(key) == raw)
            return key;
    return std::nullopt;
}

std::string TableState::rawValue(KindFilter kind) {
    static const std::array<const char*, 4> names{"all", "disks", "audio", "pictures"};
    return names[static_cast<std::size_t>(kind)];
}

std::optional<TableState::KindFilter> TableState::kindFilterFromRawValue(std::string_view raw) {
    for (const KindFilter kind : allKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// --- Texts of the cells ---

std::string TableState::sizeString(std::uint64_t bytes) {
    if (bytes < 1048576)
        return std::to_string(bytes >> 10) + " KB";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

std::string TableState::durationString(std::uint64_t bytes) {
    const std::uint64_t t = bytes + AudioTrack::rate / 2;
    const std::uint64_t minutes = t / (AudioTrack::rate * 60);
    const std::uint64_t seconds = (t / AudioTrack::rate) % 60;
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds));
    return text;
}

std::string TableState::volumeKey(const Row& row) {
    switch (row.kind) {
    case Row::Kind::image:
        return row.image->volumeName.value_or(std::string());
    case Row::Kind::track:
        return durationString(row.track->bytes);
    case Row::Kind::picture:
        return "SHR";
    case Row::Kind::pending:
    case Row::Kind::pendingPic:
        break;
    }
    return {};
}

std::optional<std::string> TableState::cellText(const Row& row, TableColumn column) {
    using Kind = Row::Kind;
    const bool waiting = row.kind == Kind::pending || row.kind == Kind::pendingPic;
    switch (column) {
    case TableColumn::type:
    case TableColumn::boot:
        return std::nullopt;
    case TableColumn::name:
        return row.name();
    case TableColumn::folder:
        return row.folder().empty() ? std::string("-") : row.folder();
    case TableColumn::volume:
        switch (row.kind) {
        case Kind::image:
            return row.image->volumeName.value_or("-");
        case Kind::track:
            return durationString(row.track->bytes);
        case Kind::pending:
            return std::string("transcoding...");
        case Kind::picture:
            return std::string("SHR  click to preview");
        case Kind::pendingPic:
            return std::string("converting...");
        }
        return std::nullopt;
    case TableColumn::created:
        return waiting ? std::string("-") : FileStamp::shortText(*row.created());
    case TableColumn::modified:
        return waiting ? std::string("-") : FileStamp::shortText(*row.modified());
    case TableColumn::size:
        if (waiting)
            return std::string("-");
        if (row.kind == Kind::picture)
            return std::string("32 KB");
        return sizeString(row.bytes());
    case TableColumn::blocks:
        if (row.kind == Kind::image)
            return std::to_string(row.image->blocks);
        return std::string("-");
    }
    return std::nullopt;
}

// --- Counts ---

std::int64_t TableState::count(KindFilter kind) const {
    // The folder index counts every folder's subtree per kind once per scan: the sidebar and the
    // summary ask this on every redraw.
    const FolderIndex& index = library_.folderIndex();
    const FolderIndex::Counts& counts =
        choice_.folder ? index.counts(*choice_.folder) : index.library;
    switch (kind) {
    case KindFilter::disks:
        return counts.of[FolderIndex::disks];
    case KindFilter::audio:
        return counts.of[FolderIndex::audio];
    case KindFilter::pictures:
        return counts.of[FolderIndex::pictures];
    case KindFilter::all:
        break;
    }
    return counts.all();
}

std::int64_t TableState::bootableCount() const {
    std::int64_t n = 0;
    for (const auto& image : library_.images())
        n += image.bootable && inside(image.folder, choice_.folder) ? 1 : 0;
    return n;
}

// --- The choices ---

void TableState::changeChoice(const std::function<void(Choice&)>& change) {
    Choice next = choice_;
    change(next);
    if (next == choice_)
        return;
    const bool order = next.key != choice_.key || next.ascending != choice_.ascending;
    const bool filter = next.kind != choice_.kind || next.folder != choice_.folder;
    choice_ = std::move(next);
    Q_EMIT rowsReset();
    if (order)
        Q_EMIT orderChanged();
    if (filter)
        Q_EMIT filterChanged();
}

void TableState::setSortKey(SortKey key) {
    changeChoice([&](Choice& c) { c.key = key; });
}

void TableState::setSortAscending(bool ascending) {
    changeChoice([&](Choice& c) { c.ascending = ascending; });
}

void TableState::setSort(SortKey key) {
    changeChoice([&](Choice& c) {
        c.ascending = c.key == key ? !c.ascending : true;
        c.key = key;
    });
}

void TableState::setKindFilter(KindFilter kind) {
    if (kind == choice_.kind)
        return;
    changeChoice([&](Choice& c) { c.kind = kind; });
    autoLayout();
}

void TableState::setSelectedFolder(std::optional<std::string> folder) {
    changeChoice([&](Choice& c) { c.folder = std::move(folder); });
}

void TableState::takeSeed(std::shared_ptr<Seed> seed) {
    seed->libraryRev = library_.rev();
    seed_ = std::move(seed);
}

// --- The sorted rows ---

const std::vector<TableState::Row>& TableState::rows() const {
    if (!cache_)
        cache_ = std::make_shared<Cache>();

    if (cache_->libraryRev != library_.rev()) {
        Memo memo = std::move(cache_->memo);
        memo.trim();
        // A scan's result comes with its table worked out on the worker.
        const auto seed = std::move(seed_);
        std::shared_ptr<Cache> fresh;
        const LibraryState& lists = library_;
        const std::size_t items = lists.images().size() + lists.tracks().size() +
                                  lists.pendingAudio().size() + lists.pictures().size() +
                                  lists.pendingPics().size();
        if (seed && seed->libraryRev == lists.rev() && seed->cache->entries.size() == items) {
            fresh = std::move(seed->cache);
        } else {
            fresh = std::make_shared<Cache>();
            fresh->entries = entriesOf(lists.images(), lists.tracks(), lists.pendingAudio(),
                                       lists.pictures(), lists.pendingPics());
            fresh->order = rankEntries(fresh->entries, memo.nameKeys);
        }
        fresh->memo = std::move(memo);
        fresh->libraryRev = lists.rev();
        cache_ = std::move(fresh);
    }

    Cache& cache = *cache_;
    if (!cache.rowsReady || !(cache.choice == choice_))
        arrangeRows(cache, choice_);
    return cache.rows;
}

void TableState::arrangeRows(Cache& cache, const Choice& choice) {
    // The other direction of the same order is the same sort read backwards (descending is
    // always the ascending order reversed), so a second click on a header sorts nothing.
    if (cache.rowsReady && cache.choice.kind == choice.kind &&
        cache.choice.folder == choice.folder && cache.choice.key == choice.key) {
        std::reverse(cache.shown.begin(), cache.shown.end());
        std::reverse(cache.rows.begin(), cache.rows.end());
        cache.choice = choice;
        return;
    }
    using Kind = Row::Kind;
    const bool disks = choice.kind == KindFilter::all || choice.kind == KindFilter::disks;
    const bool audio = choice.kind == KindFilter::all || choice.kind == KindFilter::audio;
    const bool pics = choice.kind == KindFilter::all || choice.kind == KindFilter::pictures;
    const bool withWaiting = !choice.folder.has_value();
    std::vector<std::uint32_t> shown;
    shown.reserve(cache.entries.size());
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
        const Row& row = cache.entries[i].row;
        bool take = false;
        switch (row.kind) {
        case Kind::image:
            take = disks && inside(row.image->folder, choice.folder);
            break;
        case Kind::track:
            take = audio && inside(row.track->folder, choice.folder);
            break;
        case Kind::pending:
            take = audio && withWaiting;
            break;
        case Kind::picture:
            take = pics && inside(row.picture->folder, choice.folder);
            break;
        case Kind::pendingPic:
            take = pics && withWaiting;
            break;
        }
        if (take)
            shown.push_back(static_cast<std::uint32_t>(i));
    }

    if (choice.key == SortKey::volume && !cache.volumesReady) {
        cache.volumesReady = true;
        std::unordered_map<std::string, std::uint32_t> ids;
        cache.volumeId.resize(cache.entries.size());
        for (std::size_t i = 0; i < cache.entries.size(); ++i) {
            std::string text = volumeKey(cache.entries[i].row);
            auto [at, added] =
                ids.emplace(std::move(text), static_cast<std::uint32_t>(cache.volumeTexts.size()));
            if (added)
                cache.volumeTexts.push_back(at->first);
            cache.volumeId[i] = at->second;
        }
        cache.volumeRank = collationRanks(cache.volumeTexts);
    }

    // Every order is a comparison of a few numbers, the last being the name's rank. The folder
    // and volume orders put texts that differ only in case together by where their first row was
    // gathered, so that the comparison stays a strict weak order.
    struct Key {
        std::uint64_t a = 0, b = 0, c = 0;
        std::uint32_t name = 0;
        bool operator<(const Key& o) const {
            if (a != o.a)
                return a < o.a;
            if (b != o.b)
                return b < o.b;
            if (c != o.c)
                return c < o.c;
            return name < o.name;
        }
    };
    std::vector<std::uint32_t> firstSeen;
    const auto firstPositions = [&](const std::vector<std::uint32_t>& idOf, std::size_t ids) {
        firstSeen.assign(ids, std::numeric_limits<std::uint32_t>::max());
        for (std::uint32_t pos = 0; pos < shown.size(); ++pos) {
            auto& first = firstSeen[idOf[shown[pos]]];
            first = std::min(first, pos);
        }
    };
    std::vector<std::uint32_t> folderIdOf;
    if (choice.key == SortKey::folder) {
        folderIdOf.resize(cache.entries.size());
        for (std::size_t i = 0; i < cache.entries.size(); ++i)
            folderIdOf[i] = cache.entries[i].folderId;
        firstPositions(folderIdOf, cache.order.folderTexts.size());
    } else if (choice.key == SortKey::volume) {
        firstPositions(cache.volumeId, cache.volumeTexts.size());
    }

    std::vector<std::pair<Key, std::uint32_t>> keyed;
    keyed.reserve(shown.size());
    for (const std::uint32_t i : shown) {
        const auto& entry = cache.entries[i];
        const Row& row = entry.row;
        Key key;
        key.name = entry.nameRank;
        switch (choice.key) {
        case SortKey::type:
            key.a = static_cast<std::uint64_t>(row.kind);
            break;
        case SortKey::boot:
            key.a = row.kind == Kind::image ? (row.image->bootable ? 0 : 1) : 2;
            break;
        case SortKey::name:
            break;
        case SortKey::folder:
            key.a = cache.order.folderTexts[entry.folderId].empty() ? 0 : 1;
            key.b = cache.order.folderRank[entry.folderId];
            key.c = firstSeen[entry.folderId];
            break;
        case SortKey::volume: {
            const auto id = cache.volumeId[i];
            key.a = cache.volumeTexts[id].empty() ? 1 : 0;
            key.b = cache.volumeRank[id];
            key.c = firstSeen[id];
            break;
        }
        case SortKey::created:
        case SortKey::modified: {
            const auto date = choice.key == SortKey::created ? row.created() : row.modified();
            key.a = date ? 0 : 1;
            key.b = date ? dateNumber(*date) : 0;
            break;
        }
        case SortKey::size:
            key.a = row.bytes();
            break;
        case SortKey::blocks:
            key.a = row.kind == Kind::image ? 0 : 1;
            key.b = row.kind == Kind::image ? row.image->blocks : 0;
            break;
        }
        keyed.emplace_back(key, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    if (!choice.ascending)
        std::reverse(keyed.begin(), keyed.end());

    cache.shown.clear();
    cache.rows.clear();
    cache.shown.reserve(keyed.size());
    cache.rows.reserve(keyed.size());
    for (const auto& [key, i] : keyed) {
        cache.shown.push_back(i);
        cache.rows.push_back(cache.entries[i].row);
    }
    cache.rowsReady = true;
    cache.choice = choice;
    cache.shownFit = Cache::unknownFits();
}

// --- Column sizing ---

double TableState::textWidth(const QString& text, double size, bool bold) const {
    const QFontMetricsF metrics(LookFont::of(Theme::of(look_()), size, bold));
    return std::ceil(metrics.horizontalAdvance(text));
}

double TableState::fitWidth(TableColumn column, std::optional<double> cap) const {
    const Theme& theme = Theme::of(look_());
    const QString title = theme.cased(QString::fromUtf8(headerTitle(column)));
    const double h = textWidth(title, 11, true);
    double value = h + 12;
    if (column == TableColumn::type)
        value = std::max(28.0, h + 12);
    else if (column == TableColumn::boot)
        value = std::max(20.0, h + 12);

    if (const int slot = textSlot(column); slot >= 0) {
        const auto& shown = rows();
        Cache& cache = *cache_;
        double& fit = cache.shownFit[theme.isPhosphor ? 0 : 1][static_cast<std::size_t>(slot)];
        if (fit >= 0)
            return widthFor(column, fit, cap);
        auto& widths = cache.widths[theme.isPhosphor ? 0 : 1][static_cast<std::size_t>(slot)];
        if (widths.size() != cache.entries.size())
            widths.assign(cache.entries.size(), -1.0f);
        const QFontMetricsF metrics(cellFont(theme, column));
        auto& measured =
            cache.memo.measured[theme.isPhosphor ? 0 : 1][column == TableColumn::name ? 0 : 1];
        auto& dateWidths = cache.memo.dateWidths[theme.isPhosphor ? 0 : 1];
        // Widths known already set the bar; a text that cannot pass it is not measured. Its
        // bound is kept instead.
        for (std::size_t pos = 0; pos < shown.size(); ++pos)
            value = std::max(value, static_cast<double>(widths[cache.shown[pos]]));
        const TextBound bound(metrics);
        for (std::size_t pos = 0; pos < shown.size(); ++pos) {
            float& width = widths[cache.shown[pos]];
            if (width >= 0 || (width < -1 && -width - 2 <= value))
                continue;
            width = cellWidth(shown[pos], column, metrics, measured, dateWidths, &bound, value);
            value = std::max(value, static_cast<double>(width));
        }
        fit = value;
    }
    return widthFor(column, value, cap);
}

void TableState::autoLayout() {
    if (layOut())
        Q_EMIT columnsChanged();
}

bool TableState::layOut() {
    ColumnLayout layout = cols_;
    std::vector<TableColumn> laidOut;
    for (const TableColumn column : allTableColumns) {
        if (column == TableColumn::name ||
            (column == TableColumn::folder && library_.folders().empty()))
            continue;
        laidOut.push_back(column);
    }
    for (const TableColumn column : laidOut)
        if (!userCols_.count(column))
            layout.widths[column] = fitWidth(column);
    const double n = fitWidth(TableColumn::name);
    const bool nameByHand = userCols_.count(TableColumn::name) > 0;
    if (!nameByHand)
        layout.widths[TableColumn::name] = n;

    if (tableWidth_ > 0) {
        double used = 20 + layout.width(TableColumn::name);
        for (const TableColumn column : laidOut)
            used += layout.width(column);
        double spare = tableWidth_ - used;
        std::vector<TableColumn> growable;
        for (const TableColumn column : laidOut)
            if (!userCols_.count(column) && column != TableColumn::type &&
                column != TableColumn::boot)
                growable.push_back(column);
        if (spare > 0 && !growable.empty()) {
            const double count = static_cast<double>(growable.size());
            const double each = std::min(spare * 0.66 / count, 36.0);
            for (const TableColumn column : growable)
                layout.widths[column] = layout.width(column) + each;
            spare = tableWidth_ - (used + each * count);
        }
        if (!nameByHand)
            layout.widths[TableColumn::name] = std::max(n + spare, 80.0);
    }

    if (layout == cols_)
        return false;
    cols_ = std::move(layout);
    return true;
}

void TableState::sizeByHand(TableColumn column, double width) {
    ColumnLayout layout = cols_;
    layout.widths[column] = width;
    bool changed = userCols_.insert(column).second;
    if (layout != cols_) {
        cols_ = std::move(layout);
        changed = true;
    }
    if (changed)
        Q_EMIT columnsChanged();
}

void TableState::setColumnWidth(TableColumn column, double width) {
    sizeByHand(column, std::clamp(width, minWidth(column), 640.0));
}

void TableState::fitColumn(TableColumn column) {
    const auto cap = column == TableColumn::folder ? std::optional<double>(360) : std::nullopt;
    sizeByHand(column, fitWidth(column, cap));
}

void TableState::fitAllColumns() {
    const bool forgot = !userCols_.empty();
    userCols_.clear();
    if (layOut() || forgot)
        Q_EMIT columnsChanged();
}

void TableState::noteTableWidth(double width) {
    if (std::fabs(width - tableWidth_) <= 0.5)
        return;
    tableWidth_ = width;
    // The desktop tells no window's live resize apart from other resizes: width reports that
    // follow each other within the delay are taken for one, and laid out once it pauses.
    const Date now = clock_.now();
    const bool burst = lastWidthNote_ && now >= *lastWidthNote_ && now - *lastWidthNote_ < burstGap;
    lastWidthNote_ = now;
    if (!burst) {
        ++pendingColumnFit_; // a relayout still waiting is not needed any more
        autoLayout();
        return;
    }
    relayoutSoon();
}

void TableState::relayoutSoon() {
    const auto serial = ++pendingColumnFit_;
    clock_.after(burstGap, [guard = QPointer<TableState>(this), serial] {
        if (guard && guard->pendingColumnFit_ == serial)
            guard->autoLayout();
    });
}

} // namespace vusk
