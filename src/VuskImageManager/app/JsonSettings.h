#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

#include <nlohmann/json.hpp>

#include "model/SettingsStore.h"

namespace vusk::JsonSettings {

// The settings file format: one flat JSON object whose members are the settings, so that
// Booleans, numbers, texts and objects keep their types. Registered with QSettings once.
QSettings::Format format();

// $XDG_CONFIG_HOME/VuskImageManager/settings.json, else ~/.config/VuskImageManager/settings.json.
QString defaultPath();

std::unique_ptr<QSettings> open(const QString& path = defaultPath());

// The store on that file; every call opens its own QSettings, so that any thread may use it.
SettingsStore store(const QString& path = defaultPath());

// Makes the store on that file the process's: the model's and the core's UserDefaults.
void install(const QString& path = defaultPath());

// One stored value and its JSON twin.
nlohmann::json toJson(const QVariant& value);
QVariant fromJson(const nlohmann::json& value);

} // namespace vusk::JsonSettings
