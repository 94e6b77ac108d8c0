#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

class QLineEdit;

namespace vusk {

class ShareModel;
class LineText;

// The sharing card's port control: "Port" and a small text field whose every edit that reads as
// a port from 1024 to 65535 sets the model's port at once; plain text in snapshot mode.
class PortField : public QWidget {
    Q_OBJECT
public:
    PortField(ShareModel& model, bool snapshot, QWidget* parent = nullptr);

    // The port an edited text gives: its numeric characters (by Unicode) must be ASCII digits
    // making a number from 1024 to 65535; anything else gives none.
    static std::optional<std::uint16_t> portFromText(const QString& text);

    // The text field; none in snapshot mode.
    QLineEdit* field() const { return field_; }
    // "Port" in the window, "Port 8271" in snapshot mode.
    LineText* label() const { return label_; }

private:
    void sync();

    ShareModel& model_;
    bool snapshot_;
    LineText* label_;
    QLineEdit* field_ = nullptr;
};

} // namespace vusk
