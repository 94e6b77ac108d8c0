#include "views/sharing/PortField.h"

#include "model/LookFont.h"
#include "model/ShareModel.h"
#include "views/style/A2Toggle.h"
#include "views/style/LineText.h"
#include "views/style/Shapes.h"
#include "views/style/StyleSheetColor.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include <limits>

namespace vusk {

PortField::PortField(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot), label_(new LineText(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!snapshot_) {
        field_ = new QLineEdit(this);
        field_->setFixedWidth(56);
        field_->setFrame(false);
        row->addWidget(field_, 0, Qt::AlignVCenter);
        // Only the person's edits count: each one is taken at once, without a confirm step.
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (const std::optional<std::uint16_t> port = portFromText(text)) {
                model_.setPort(*port);
            }
        });
        // Once the person leaves the field it shows the model's port again.
        connect(field_, &QLineEdit::editingFinished, this, [this] {
            if (!field_->hasFocus()) {
                sync();
            }
        });
    }
    model_.onChange(ShareModel::Aspect::look | ShareModel::Aspect::sharing, this, &PortField::sync);
    connect(&model_.share(), &ShareState::runningChanged, this, &PortField::sync);
    sync();
}

std::optional<std::uint16_t> PortField::portFromText(const QString& text) {
    QString kept;
    for (char32_t c : text.toUcs4()) {
        if (QChar::isNumber(c)) {
            kept.append(QString::fromUcs4(&c, 1));
        }
    }
    if (kept.isEmpty()) {
        return std::nullopt;
    }
    std::int64_t n = 0;
    for (QChar c : kept) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        const int digit = c.unicode() - '0';
        if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        n = n * 10 + digit;
    }
    if (n < 1024 || n > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

void PortField::sync() {
    const Theme& theme = Theme::of(model_.uiTheme());
    if (snapshot_) {
        label_->setLook(LookFont::of(theme, 11), theme.dim);
        label_->setFullText(QStringLiteral("Port ") + QString::number(model_.port()));
        return;
    }
    // While a share runs the port cannot change: the control fades as the card's disabled
    // toggle does, its ground, outline, digits and label alike.
    const bool editable = !model_.share().sharing() && !model_.share().starting();
    const qreal opacity = editable ? 1.0 : A2Toggle::disabledOpacity;
    const auto ink = [opacity](const QColor& c) {
        return Shapes::faded(c, opacity);
    };
    label_->setLook(LookFont::of(theme, 11), ink(theme.dim));
    label_->setFullText(QStringLiteral("Port"));
    field_->setFont(LookFont::of(theme, 12));
    // A one-point outline and two points of padding inside it: three points around the text. The
    // ground stops inside the outline, so that a faded outline lies on the card, not on the ground.
    const QString sheet =
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                       "padding: 2px; border-radius: 0px; background-clip: padding; }")
            .arg(styleSheetColor(ink(theme.isPhosphor ? theme.background : QColor(Qt::white))),
                 styleSheetColor(ink(theme.text)),
                 styleSheetColor(ink(theme.isPhosphor ? theme.faint : QColor(Qt::black))));
    if (field_->styleSheet() != sheet) {
        field_->setStyleSheet(sheet);
    }
    field_->setEnabled(editable);
    // While the person edits, the field keeps what they typed, accepted or not.
    if (!field_->hasFocus()) {
        const QString port = QString::number(model_.port());
        if (field_->text() != port) {
            field_->setText(port);
        }
    }
}

} // namespace vusk
