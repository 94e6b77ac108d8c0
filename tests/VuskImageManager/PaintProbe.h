#pragma once

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <vector>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << "rgba(" << c.red() << ", " << c.green() << ", " << c.blue() << ", " << c.alpha() << ")";
}
QT_END_NAMESPACE

namespace vusk::testing {

// A widget's pixels painted over one plain colour, at a device-pixel ratio (2 shows the
// half-point borders of the looks as whole pixels).
inline QImage render(QWidget& w, const QColor& under = QColor(255, 0, 255), qreal dpr = 1) {
    w.ensurePolished();
    if (w.layout() != nullptr) {
        w.layout()->activate();
    }
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(under);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The pixel under a point given in logical coordinates.
inline QColor pixel(const QImage& img, QPointF logical) {
    const QPointF d = logical * img.devicePixelRatio();
    return img.pixelColor(static_cast<int>(std::floor(d.x())), static_cast<int>(std::floor(d.y())));
}

// A colour drawn at an opacity over another, as the painter blends it.
inline QColor over(const QColor& top, const QColor& bottom, qreal opacity = 1) {
    const qreal a = top.alphaF() * opacity;
    auto mix = [a](qreal t, qreal b) {
        return t * a + b * (1 - a);
    };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

inline ::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected,
                                            int tolerance = 3) {
    const bool ok = std::abs(actual.red() - expected.red()) <= tolerance &&
                    std::abs(actual.green() - expected.green()) <= tolerance &&
                    std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (ok) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "rgb(" << actual.red() << ", " << actual.green() << ", " << actual.blue()
           << ") is not rgb(" << expected.red() << ", " << expected.green() << ", "
           << expected.blue() << ")";
}

// How many pixels of a logical rectangle have (nearly) the colour.
inline int countColor(const QImage& img, const QRectF& logical, const QColor& color,
                      int tolerance = 8) {
    const qreal dpr = img.devicePixelRatio();
    const QRect r = QRectF(logical.topLeft() * dpr, logical.size() * dpr).toAlignedRect() &
                    QRect(QPoint(), img.size());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) <= tolerance &&
                std::abs(c.green() - color.green()) <= tolerance &&
                std::abs(c.blue() - color.blue()) <= tolerance) {
                ++n;
            }
        }
    }
    return n;
}

// Counts the paints of some widgets and of everything inside them: per watched root, and per
// widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(const std::vector<QWidget*>& roots) {
        for (QWidget* root : roots) {
            watch(root, root);
            for (QWidget* child : root->findChildren<QWidget*>())
                watch(child, root);
        }
    }
    ~PaintCount() override {
        for (const auto& [w, root] : rootOf_)
            w->removeEventFilter(this);
    }
    // The paints of a root and everything inside it.
    int of(QWidget* root) const {
        const auto it = counts_.find(root);
        return it == counts_.end() ? 0 : it->second;
    }
    int total() const {
        int all = 0;
        for (const auto& [root, n] : counts_)
            all += n;
        return all;
    }
    // The paints of each widget painted at all.
    const std::map<QWidget*, int>& ofEach() const { return each_; }
    void clear() {
        counts_.clear();
        each_.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* w = static_cast<QWidget*>(watched);
            ++counts_[rootOf_.at(w)];
            ++each_[w];
        }
        return false;
    }

private:
    void watch(QWidget* w, QWidget* root) {
        rootOf_.emplace(w, root);
        w->installEventFilter(this);
    }
    std::map<QWidget*, QWidget*> rootOf_;
    std::map<QWidget*, int> counts_;
    std::map<QWidget*, int> each_;
};

// Runs the frames until one passes without a paint of what is counted (a loaded machine
// paints late).
inline void runFramesUntilQuiet(const PaintCount& paints) {
    for (int round = 0; round < 50; ++round) {
        const int before = paints.total();
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
        if (paints.total() == before)
            return;
    }
}

} // namespace vusk::testing
