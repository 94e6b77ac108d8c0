/*
 * Builds a warning or critical box with two buttons, opens it without blocking and passes the
 * choice on from its finished signal.
 */
#include "app/AlertPanel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace vusk {

QMessageBox* showAlert(const ModelAlert& alert, std::function<void(bool proceed)> answered,
                       QWidget* parent) {
    auto* box = new QMessageBox(
        alert.style == ModelAlert::Style::critical ? QMessageBox::Critical : QMessageBox::Warning,
        QString::fromStdString(alert.title), QString::fromStdString(alert.message),
        QMessageBox::NoButton, parent ? parent : QApplication::activeWindow());
    // The box deletes itself once closed, so a caller must not use the returned pointer after
    // that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QString::fromStdString(alert.informative));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* proceed =
        box->addButton(QString::fromStdString(alert.proceed), QMessageBox::DestructiveRole);
    // Both Enter and Escape fall to Cancel, so going ahead takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Shown without an event loop of its own: the answer comes through finished().
    QObject::connect(
        box, &QMessageBox::finished, box,
        [box, proceed = QPointer<QPushButton>(proceed), answered = std::move(answered)] {
            // The callback may be empty; any outcome but a click on the proceed button gives
            // false.
            if (answered)
                answered(proceed && box->clickedButton() == proceed);
        });
    box->open();
    return box;
}

} // namespace vusk
