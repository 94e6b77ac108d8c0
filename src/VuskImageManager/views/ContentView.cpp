#include "views/ContentView.h"

namespace vusk {

ContentView::ContentView(ShareModel& model, bool snapshot, QWidget* parent)
    : QWidget(parent), model_(model), snapshot_(snapshot) {}

} // namespace vusk
