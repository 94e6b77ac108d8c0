#pragma once

#include <QWidget>

namespace vusk {

class ShareModel;
class PromptCursor;
class RainbowStripes;
class LineText;
class A2Button;
class LookToggle;

// The window's top line: the look's mark, the title, the version, "Conversion tools...", the look
// toggle and the catalog site's host name.
class TitleRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 10;

    explicit TitleRow(ShareModel& model, QWidget* parent = nullptr);

    // The text of the title in a look.
    static QString title(bool phosphor);
    // The host name of the maker's catalog site.
    static QString siteText();

    PromptCursor* prompt() const { return prompt_; }
    RainbowStripes* stripes() const { return stripes_; }
    LineText* titleText() const { return title_; }
    LineText* versionText() const { return version_; }
    LineText* site() const { return site_; }
    A2Button* conversionButton() const { return conversion_; }
    LookToggle* lookToggle() const { return toggle_; }

private:
    void sync();

    ShareModel& model_;
    PromptCursor* prompt_;
    RainbowStripes* stripes_;
    LineText* title_;
    LineText* version_;
    A2Button* conversion_;
    LookToggle* toggle_;
    LineText* site_;
};

} // namespace vusk
