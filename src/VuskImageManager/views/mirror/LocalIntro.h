#pragma once

#include <QWidget>

#include "views/style/WrapLabel.h"

class QLabel;

namespace vusk {

class ShareModel;
class LineText;
class A2Button;

// What the mirror is, shown in the panel until the first download: how the card lists it, where
// it goes, and the button that picks another folder for it.
class LocalIntro : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 640;

    explicit LocalIntro(ShareModel& model, QWidget* parent = nullptr);

    QLabel* headline() const { return headline_; }
    LineText* folderText() const { return folder_; }
    A2Button* changeButton() const { return change_; }

private:
    void sync();

    ShareModel& model_;
    WrapLabel* headline_;
    WrapLabel* listed_;
    WrapLabel* howTo_;
    WrapLabel* about_;
    LineText* folder_;
    A2Button* change_;
};

} // namespace vusk
