#pragma once

#include "media/ConversionTools.h"

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

class QLabel;

namespace vusk {

class ShareModel;
struct Theme;
class A2Button;
class InverseChip;
class LineText;
class WrapText;

// One install command with its copy button; the button reads "Copied" while the converters'
// copiedCommand() is this command.
class CommandBar : public QWidget {
    Q_OBJECT
public:
    CommandBar(ShareModel& model, const Theme& theme, QWidget* parent = nullptr);

    void setCommand(const std::string& command);
    const std::string& command() const { return command_; }
    void setTheme(const Theme& theme);
    // Follows the converters' copiedCommand().
    void sync();

    WrapText* commandText() const { return text_; }
    A2Button* copyButton() const { return copy_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShareModel& model_;
    const Theme* theme_;
    std::string command_;
    WrapText* text_;
    A2Button* copy_;
};

// A framed box of the sheet: a header row (a chip and a title, or the title alone), a detail
// text, and a command bar while there is a command to offer.
class ToolBox : public QWidget {
    Q_OBJECT
public:
    ToolBox(ShareModel& model, const Theme& theme, bool withChip, QWidget* parent = nullptr);

    void setTheme(const Theme& theme);
    // What the box shows: a command of none hides the bar.
    void setState(const QString& title, bool ready, const std::optional<QString>& detail,
                  const std::optional<std::string>& command);

    bool ready() const { return ready_; }
    InverseChip* chip() const { return chip_; }
    LineText* titleText() const { return title_; }
    WrapText* detailText() const { return detail_; }
    // Shown only while the box offers a command.
    CommandBar* commandBar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLook();
    void showState();

    const Theme* theme_;
    QString titleRaw_;
    bool ready_ = false;
    InverseChip* chip_ = nullptr;
    LineText* title_;
    WrapText* detail_;
    CommandBar* bar_;
};

// The "Conversion tools" sheet: which converters are there, what each is for, and the install
// lines to copy into a terminal. It reads the model each time the model changes and acts only
// through it; "Done" is the one way to close it.
class ConversionHelpSheet : public QWidget {
    Q_OBJECT
public:
    // The boxes, top to bottom.
    enum class Tool { disks, packages, audio, pictures };
    static constexpr std::array<Tool, 4> allTools{Tool::disks, Tool::packages, Tool::audio,
                                                  Tool::pictures};

    // What one box says for a state of the tools and the package manager's path.
    struct Box {
        QString title;
        bool ready = false;
        QString detail;
        std::optional<std::string> command; // offered only while not ready
        bool operator==(const Box&) const = default;
    };

    explicit ConversionHelpSheet(ShareModel& model, QWidget* parent = nullptr);

    static Box box(Tool tool, const ConversionTools::Status& status,
                   const std::optional<std::string>& packageManager);
    static QString picturesDetail(const ConversionTools::Status& status);
    // The introduction above the boxes.
    static QString introduction();
    // The program that installs the lines shown: apt-get from the search path, or none.
    static std::optional<std::string> findPackageManager();

    ToolBox* toolBox(Tool tool) const;
    ToolBox* combinedBox() const { return combined_; }
    A2Button* doneButton() const { return done_; }
    A2Button* recheckButton() const { return recheck_; }
    // "Both converters ready.", shown only while both are.
    LineText* readyNote() const { return readyNote_; }
    LineText* titleText() const { return title_; }
    WrapText* introText() const { return intro_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    void applyLook();
    void lookForPackageManager();
    void doneClicked();

    ShareModel& model_;
    const Theme* theme_;
    std::optional<ConversionTools::Status> seen_;
    std::optional<std::string> packageManager_;

    LineText* title_;
    A2Button* done_;
    WrapText* intro_;
    std::array<ToolBox*, 4> boxes_{};
    ToolBox* combined_;
    A2Button* recheck_;
    LineText* readyNote_;
};

} // namespace vusk
