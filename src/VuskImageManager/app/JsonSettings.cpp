#include "app/JsonSettings.h"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>

#include "app/AppInfo.h"

#include <sys/stat.h>

namespace vusk::JsonSettings {

namespace {

// QSettings reads "/" in a key as a group separator (removing a key also removes the keys
// below it), while our keys hold folder paths. In memory a key keeps "/" and "%" escaped; the
// file holds the keys as they are.
QString escapeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else
            out += c;
    }
    return out;
}

QString unescapeKey(const QString& key) {
    QString out;
    out.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && key.mid(i, 3) == QStringLiteral("%2F")) {
            out += u'/';
            i += 2;
        } else if (key[i] == u'%' && key.mid(i, 3) == QStringLiteral("%25")) {
            out += u'%';
            i += 2;
        } else {
            out += key[i];
        }
    }
    return out;
}

QVariant variantOf(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        // Whole numbers come back as integers, so that a stored port reads as it was written.
        const auto variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return variant;
        const double d = value.toDouble();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
            return static_cast<qlonglong>(d);
        return d;
    }
    case QJsonValue::Array: {
        QVariantList list;
        for (const auto& item : value.toArray())
            list.append(variantOf(item));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const auto object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), variantOf(it.value()));
        return map;
    }
    case QJsonValue::Null:
        return QVariant::fromValue(nullptr);
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const auto bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const auto object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(escapeKey(it.key()), variantOf(it.value()));
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(unescapeKey(it.key()), QJsonValue::fromVariant(it.value()));
    const auto bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    return device.write(bytes) == bytes.size();
}

// The listener of the settings' notices and the lines said while there was none.
struct Notices {
    std::mutex mutex;
    std::function<void(const std::string&)> listener;
    std::vector<std::string> waiting;
};

Notices& notices() {
    static auto* const shared = new Notices();
    return *shared;
}

void tell(const QString& line) {
    qWarning().noquote() << "Settings:" << line;
    auto& n = notices();
    std::lock_guard lock(n.mutex);
    if (n.listener)
        n.listener(line.toStdString());
    else
        n.waiting.push_back(line.toStdString());
}

// Held while a store looks at its file and, when it can't read it, moves it aside, so that two
// threads writing at once move it once.
std::mutex asideMutex;

// Keeps a file that can't be read beside it under a dated name, as
// "settings.json.unreadable-20261217-034500"; false when it can't be moved.
bool moveAside(const QString& path) {
    const auto stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto dated = path + QStringLiteral(".unreadable-") + stamp;
    auto aside = dated;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = dated + QStringLiteral("-") + QString::number(n);
    if (!QFile::rename(path, aside)) {
        // Said once: every later change meets the same file.
        static std::set<QString> told;
        if (told.insert(path).second)
            tell(QStringLiteral("settings file %1 could not be read nor moved aside: settings "
                                "are not saved until it is mended or removed")
                     .arg(path));
        return false;
    }
    tell(QStringLiteral("settings file %1 could not be read: it is kept as %2 and the settings "
                        "begin anew")
             .arg(path, aside));
    return true;
}

} // namespace

void onNotice(std::function<void(const std::string&)> listener) {
    auto& n = notices();
    std::lock_guard lock(n.mutex);
    n.listener = std::move(listener);
    if (!n.listener)
        return;
    for (const auto& line : n.waiting)
        n.listener(line);
    n.waiting.clear();
}

QSettings::Format format() {
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return registered;
}

QString defaultPath() {
    const auto config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(applicationName() + QStringLiteral("/settings.json"));
}

std::unique_ptr<QSettings> open(const QString& path) {
    return std::make_unique<QSettings>(path, format());
}

namespace {

// QSettings writes out what it could read, which for a file it could not read is nothing: the
// first change would replace every setting the user had with that one. Such a file is moved
// aside first; none when that fails, so that nothing is written over it.
std::unique_ptr<QSettings> openForWriting(const QString& path) {
    std::lock_guard lock(asideMutex);
    // Read here, not taken from QSettings' status: QSettings keeps what it last read of a file
    // and, while the file is unchanged, reports no error for it again.
    QFile file(path);
    if (file.exists()) {
        QSettings::SettingsMap unused;
        const bool readable = file.open(QIODevice::ReadOnly) && readJson(file, unused);
        file.close();
        if (!readable && !moveAside(path))
            return nullptr;
    }
    return open(path);
}

} // namespace

nlohmann::json toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return static_cast<std::uint64_t>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto array = nlohmann::json::array();
        for (const auto& item : value.toList())
            array.push_back(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        auto object = nlohmann::json::object();
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
        return nullptr;
    default:
        return value.toString().toStdString();
    }
}

QVariant fromJson(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return static_cast<qlonglong>(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<qlonglong>::max()))
            return static_cast<qlonglong>(n);
        return static_cast<qulonglong>(n);
    }
    case nlohmann::json::value_t::number_float:
        return value.get<double>();
    case nlohmann::json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case nlohmann::json::value_t::array: {
        QVariantList list;
        for (const auto& item : value)
            list.append(fromJson(item));
        return list;
    }
    case nlohmann::json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    default:
        return QVariant::fromValue(nullptr);
    }
}

namespace {

// Setting a value costs a read of the file, a write and a sync to the disk, which can take tens
// of milliseconds, so the store writes behind its callers: a change is held here at once, and
// one thread of the process writes what is held out to each file. Reads see what is held before
// what the file says; a store's sync() returns when what it held is written. Made once and never
// torn down, so that it outlives every store and the process ends without joining its thread.
class WriteBehind {
public:
    static WriteBehind& shared() {
        static auto* const writer = new WriteBehind();
        return *writer;
    }

    // The value held for the key in the file: none when nothing is held, a held removal as an
    // empty optional inside.
    std::optional<std::optional<nlohmann::json>> held(const QString& path, const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto file = files_.find(path);
        if (file == files_.end())
            return std::nullopt;
        const auto change = file->second.find(key);
        if (change == file->second.end())
            return std::nullopt;
        return change->second.value;
    }

    void hold(const QString& path, const std::string& key, std::optional<nlohmann::json> value) {
        {
            std::lock_guard lock(mutex_);
            auto& change = files_[path][key];
            change.value = std::move(value);
            change.generation = ++generation_;
            if (!thread_.joinable())
                thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
    }

    // Returns when nothing is held for any file.
    void flushAll() {
        std::unique_lock lock(mutex_);
        written_.wait(lock, [&] { return files_.empty(); });
    }

    // Returns when nothing is held for the file any more.
    void flush(const QString& path) {
        std::unique_lock lock(mutex_);
        written_.wait(lock, [&] { return files_.find(path) == files_.end(); });
    }

private:
    struct Change {
        std::optional<nlohmann::json> value;
        std::uint64_t generation = 0;
    };
    using Changes = std::map<std::string, Change>;

    WriteBehind() = default;

    [[noreturn]] void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !files_.empty(); });
            // The changes stay held while they are written, so that a read meanwhile sees them.
            const auto files = files_;
            lock.unlock();
            for (const auto& [path, changes] : files)
                write(path, changes);
            lock.lock();
            for (const auto& [path, changes] : files) {
                auto& held = files_[path];
                for (const auto& [key, change] : changes) {
                    const auto now = held.find(key);
                    if (now != held.end() && now->second.generation == change.generation)
                        held.erase(now);
                }
                if (held.empty())
                    files_.erase(path);
            }
            written_.notify_all();
        }
    }

    // When the file can't be read and can't be moved aside, the changes are dropped, not
    // written over it.
    static void write(const QString& path, const Changes& changes) {
        const auto settings = openForWriting(path);
        if (!settings)
            return;
        for (const auto& [key, change] : changes) {
            const auto name = escapeKey(QString::fromStdString(key));
            if (change.value)
                settings->setValue(name, fromJson(*change.value));
            else
                settings->remove(name);
        }
        settings->sync();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::map<QString, Changes> files_;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

// What a settings file holds, read without QSettings: a write under way holds QSettings' lock
// on the file through its sync to the disk, which takes long on a busy disk, and a read from
// the window must not wait for it. The file is read again whenever it is another file (written
// anew and renamed into place), or its size or time changed (edited in place).
class FileReads {
public:
    static FileReads& shared() {
        static auto* const reads = new FileReads();
        return *reads;
    }

    std::optional<nlohmann::json> value(const QString& path, const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto& held = current(path);
        const auto found = held.values.find(escapeKey(QString::fromStdString(key)));
        if (found == held.values.end())
            return std::nullopt;
        return toJson(found.value());
    }

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t seconds = -1;
        long nanoseconds = -1;
        bool operator==(const Stamp&) const = default;
    };
    struct Known {
        Stamp stamp;
        QSettings::SettingsMap values;
    };

    FileReads() = default;

    Known& current(const QString& path) {
        struct stat info {};
        Stamp stamp;
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            stamp = {info.st_dev, info.st_ino, info.st_size,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
        auto [known, added] = files_.try_emplace(path);
        if (added || !(known->second.stamp == stamp)) {
            known->second.stamp = stamp;
            known->second.values.clear();
            QFile file(path);
            // A file that can't be read holds nothing, as with QSettings.
            if (stamp.size >= 0 && file.open(QIODevice::ReadOnly) &&
                !readJson(file, known->second.values))
                known->second.values.clear();
        }
        return known->second;
    }

    std::mutex mutex_;
    std::map<QString, Known> files_;
};

} // namespace

SettingsStore store(const QString& path) {
    SettingsStore store;
    store.value = [path](const std::string& key) -> std::optional<nlohmann::json> {
        if (auto held = WriteBehind::shared().held(path, key))
            return *held;
        return FileReads::shared().value(path, key);
    };
    store.setValue = [path](const std::string& key, const nlohmann::json& value) {
        WriteBehind::shared().hold(path, key, value);
    };
    store.remove = [path](const std::string& key) {
        WriteBehind::shared().hold(path, key, std::nullopt);
    };
    store.sync = [path] {
        WriteBehind::shared().flush(path);
    };
    return store;
}

void syncAll() {
    WriteBehind::shared().flushAll();
}

void install(const QString& path) {
    SettingsStore::setStandard(store(path));
}

} // namespace vusk::JsonSettings
