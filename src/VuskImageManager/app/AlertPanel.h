#pragma once

#include <functional>

#include "model/ShareModel.h"

class QMessageBox;
class QWidget;

namespace vusk {

// The application's alert for the model's questions: shown over the parent (the active window
// when none is given) and left open while the window goes on; `answered` runs once, when it
// closes, with true only for the button that goes ahead. The alert is returned for tests.
QMessageBox* showAlert(const ModelAlert& alert, std::function<void(bool proceed)> answered,
                       QWidget* parent = nullptr);

} // namespace vusk
