#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "model/SettingsStore.h"

namespace vusk::JsonSettings {

// The settings file format: one flat JSON object whose members are the settings, so that
// Booleans, numbers, texts and objects keep their types. Registered with QSettings once.
QSettings::Format format();

// $XDG_CONFIG_HOME/VuskImageManager/settings.json, else ~/.config/VuskImageManager/settings.json.
QString defaultPath();

std::unique_ptr<QSettings> open(const QString& path = defaultPath());

// The store on that file, for any thread. A change is held at once and written to the file by a
// thread of its own, so no caller waits for the disk; reads see the changes held, and sync()
// returns when they are all in the file. Stores on the same file share what they hold.
SettingsStore store(const QString& path = defaultPath());

// Returns when every change made so far to any settings file is in its file.
void syncAll();

// What the settings files have to tell the person (a file that could not be read and was kept
// aside) goes to the listener, on whichever thread wrote the file; lines said before a listener
// is set wait for it. An empty listener takes them back to waiting.
void onNotice(std::function<void(const std::string&)> listener);

// Makes the store on that file the process's: the model's and the core's UserDefaults.
void install(const QString& path = defaultPath());

// One stored value and its JSON twin.
nlohmann::json toJson(const QVariant& value);
QVariant fromJson(const nlohmann::json& value);

} // namespace vusk::JsonSettings
