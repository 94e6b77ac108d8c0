#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Time.h"

namespace vusk {

// The share as the window shows it: whether the server runs, its counters, its log, its last
// error, the read and write times behind the activity lights, and the address the card is given.
// ShareModel owns it and alone writes it; each concern has its own change signal, emitted only
// when what it covers changed, so that a server's report touches only the views that show what
// it changed. Main thread only.
class ShareState : public QObject {
    Q_OBJECT

public:
    enum class Activity { none, read, write };

    explicit ShareState(QObject* parent = nullptr) : QObject(parent) {}

    // The server's listener runs.
    bool sharing() const { return sharing_; }
    // A start is under way: its server is being made, or made and not yet reported on. The
    // sharing card treats the share as on meanwhile, so that a click stops the start.
    bool starting() const { return starting_; }
    std::uint64_t requests() const { return requests_; }
    std::uint64_t bytesServed() const { return bytesServed_; }
    std::int64_t filesCount() const { return filesCount_; }
    // "HH:mm:ss", two spaces and the text; at most logCap.
    const std::vector<std::string>& logLines() const { return logLines_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::map<std::string, Date>& lastRead() const { return lastRead_; }
    const std::map<std::string, Date>& lastWrite() const { return lastWrite_; }
    // The clock the lights compare against.
    Date now() const { return now_; }
    // The address last worked out for the card (ShareModel::refreshAddress()).
    const std::string& shownURL() const { return shownURL_; }
    bool copiedPulse() const { return copiedPulse_; }

    // A write or a read less than two seconds before now(), by activity key: a library image's
    // relPath, or LocalCatalog::disksPath and a mirror image's file name.
    Activity activityFor(const std::string& key) const;
    // Reads only.
    Activity readActivityFor(const std::string& key) const;
    // A track's or a picture's light by its fileName: reads only.
    Activity activityForAudio(const std::string& fileName) const;
    Activity activityForPicture(const std::string& fileName) const;

    static constexpr std::size_t logCap = 200;

    // --- Written by ShareModel ---

    void setRunning(bool sharing, bool starting);
    void setCounters(std::uint64_t requests, std::uint64_t bytesServed, std::int64_t files);
    // Shows the lines given (their last logCap) in place of the shown ones.
    void setLog(std::vector<std::string> lines);
    // Adds one line at the end, dropping the oldest beyond logCap.
    void appendLine(std::string line);
    void setError(std::optional<std::string> error);
    void setActivity(std::map<std::string, Date> reads, std::map<std::string, Date> writes,
                     Date now);
    // Moves the lights' clock only.
    void setNow(Date now);
    void setShownURL(std::string url);
    void setCopiedPulse(bool on);

Q_SIGNALS:
    // sharing() or starting().
    void runningChanged();
    // requests(), bytesServed() or filesCount().
    void countersChanged();
    // The shown lines lost `dropped` lines at their start and gained `added` at their end; a
    // replaced log drops every line it had.
    void logChanged(std::size_t dropped, std::size_t added);
    void errorChanged();
    // lastRead(), lastWrite() or now(): a light may have turned on or off.
    void activityChanged();
    // shownURL() or copiedPulse().
    void addressChanged();

private:
    bool sharing_ = false;
    bool starting_ = false;
    std::uint64_t requests_ = 0;
    std::uint64_t bytesServed_ = 0;
    std::int64_t filesCount_ = 0;
    std::vector<std::string> logLines_;
    std::optional<std::string> lastError_;
    std::map<std::string, Date> lastRead_;
    std::map<std::string, Date> lastWrite_;
    Date now_{};
    std::string shownURL_;
    bool copiedPulse_ = false;
};

} // namespace vusk
