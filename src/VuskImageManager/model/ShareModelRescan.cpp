#include "model/ShareModel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QPointer>

#include "model/LibraryScan.h"
#include "model/ScanWorker.h"

namespace vusk {

void ShareModel::rescan() {
    if (!folderURL()) {
        // A scan under way belongs to a folder no longer chosen: its result is dropped.
        ++scanSerial_;
        scanAgain_ = false;
        walkAfter_ = 0;
        // One change: the lists and the table's rows over them.
        publishOnce([&] { library_.clear(); });
        return;
    }
    if (scanRunning_) {
        // The scan under way may have walked past the change; one more follows it.
        scanAgain_ = true;
        return;
    }
    runScan();
}

bool ShareModel::scanning() const {
    return scanRunning_ || scanAgain_;
}

void ShareModel::runScan() {
    if (!scanWorker_)
        scanWorker_ = std::make_unique<ScanWorker>();
    scanRunning_ = true;
    const auto serial = ++scanSerial_;
    work_->run(ModelWork::Lane::scan,
               [guard = QPointer<ShareModel>(this), serial, folder = folderPath_,
                writable = writable_, onReady = converterCompletion(), theme = uiTheme_,
                choice = table_.choice(), memo = scanWorker_->tableMemo, before = beforeScan_,
                work = work_.get()] {
                   if (before)
                       before(folder);
                   // The model's work outlives every piece of it.
                   const auto walked = work->stamp();
                   auto result = std::make_shared<LibraryScan>(LibraryScan::run(folder, writable));
                   result->audio.kickTranscodes(onReady);
                   result->pictures.kickConverts(onReady);
                   // The table's first pass over 50,000 rows would stall the window: it is done
                   // here.
                   auto table = TableState::seed(*result, theme, choice, *memo);
                   // So is the folder tree's index.
                   auto index = std::make_shared<const FolderIndex>(LibraryState::indexOf(*result));
                   QMetaObject::invokeMethod(
                       QCoreApplication::instance(),
                       [guard, serial, walked, result, table, index] {
                           if (guard)
                               guard->scanDone(serial, walked, result, table, index);
                       },
                       Qt::QueuedConnection);
               });
}

void ShareModel::scanDone(std::uint64_t serial, std::uint64_t walked,
                          std::shared_ptr<LibraryScan> result,
                          std::shared_ptr<TableState::Seed> table,
                          std::shared_ptr<const FolderIndex> index) {
    scanRunning_ = false;
    if (serial == scanSerial_ && result->folder == folderPath_) {
        listedWalk_ = walked;
        // A walk that began before the share's watches were armed may have missed a file added
        // meanwhile, which no watcher reports: one more walk follows.
        if (walkAfter_ != 0 && walked < walkAfter_)
            scanAgain_ = true;
        else
            walkAfter_ = 0;
        // One change: the lists, the folds the tree keeps of them and the folder chosen.
        publishOnce([&] {
            // The lists trade places with the result's, which takes the old ones back to the
            // worker to be freed there: freeing 50,000 images is work the window need not wait
            // for.
            library_.take(*result, std::move(index));
            table_.takeSeed(std::move(table));
            tree_.forgetVanishedFolds();
            const auto& folders = library_.folders();
            const auto& selected = table_.selectedFolder();
            if (selected && std::find(folders.begin(), folders.end(), *selected) == folders.end())
                table_.setSelectedFolder(std::nullopt);
        });
        table_.autoLayout();
        if (server_)
            server_->refresh(folderURL(), writable_);
    }
    work_->run(ModelWork::Lane::scan,
               [old = std::move(result), unused = std::move(table)]() mutable {
                   old.reset();
                   unused.reset();
               });
    if (scanAgain_) {
        scanAgain_ = false;
        runScan();
    }
}

std::function<void()> ShareModel::converterCompletion() {
    return [guard = QPointer<ShareModel>(this)] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard)
                    guard->rescan();
            },
            Qt::QueuedConnection);
    };
}

} // namespace vusk
