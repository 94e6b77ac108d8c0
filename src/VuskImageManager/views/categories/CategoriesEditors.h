#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace vusk {

struct Theme;

// A library folder's relative path: its parent folders faint, its own name dim, indented 12
// points per level below the top; a path too long for the cell loses its start.
class FolderCell : public QWidget {
    Q_OBJECT
public:
    FolderCell(const Theme& theme, const QString& path, QWidget* parent = nullptr);
    void setLook(const Theme& theme);
    void setPath(const QString& path);

    // "Utilities / Project 17 / " for "Utilities/Project 17/Disk 1"; empty at the top level.
    const QString& parents() const { return parents_; }
    const QString& name() const { return name_; }
    int indent() const { return depth_ * 12; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The width a cell of the path wants, in the metrics of the look's folder font (font()).
    static int widthFor(const QFontMetricsF& metrics, const QString& path);
    static QFont font(const Theme& theme);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Parts {
        QString parents;
        QString name;
        int depth = 0;
    };
    static Parts partsOf(const QString& path);

    const Theme* theme_;
    QString parents_;
    QString name_;
    int depth_ = 0;
};

// The drawn 13-point box of the prefix option; "x" inside while on.
class CheckBox : public QWidget {
    Q_OBJECT
public:
    CheckBox(const Theme& theme, bool on, QWidget* parent = nullptr);
    void setLook(const Theme& theme, bool on);
    bool isOn() const { return on_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme* theme_;
    bool on_;
};

// A category's label editor: a draft of at most 30 characters, handed on with Return and when
// the field loses the keyboard focus. The owner sets the label to show; what was typed and not
// handed on is then replaced. With a static text (the snapshot) it only shows the label, or the
// placeholder for none.
class LabelField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int draftMax = 30;

    LabelField(const Theme& theme, bool staticText, QWidget* parent = nullptr);

    void setLook(const Theme& theme);
    // The label to show and edit, and the greyed prompt for an empty draft.
    void setLabel(const QString& text, const QString& placeholder);
    const QString& label() const { return label_; }
    QString draft() const { return text(); }
    bool isStatic() const { return static_; }

    std::function<void(const QString&)> commit;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void clip();
    void applyLook();
    void showStatic();
    void showStart();

    const Theme* theme_;
    bool static_;
    QString label_;
    QString placeholder_;
    bool clipping_ = false;
};

// A 16-point glyph button of the sheet's rows, drawn at 0.3 opacity while disabled.
class TinyButton : public QAbstractButton {
    Q_OBJECT
public:
    TinyButton(const Theme& theme, const QString& glyph, const QString& help,
               QWidget* parent = nullptr);
    void setLook(const Theme& theme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Theme* theme_;
};

} // namespace vusk
