// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

#include <utility>

class QStyleOptionProgressBar;

// The Ruby Graphite look: graphite surfaces, ruby bars and a ruby edge on the settings panel.
// Fusion lays out and draws what the look leaves alone (the message box icon, the edit field's
// text, the list items); the shapes of the window's controls are drawn here.
//
// The shapes that cost (anti-aliased rounded frames, gradients) are drawn once per size, state
// and device pixel ratio into pixmaps and blitted afterwards. Each is drawn over the colour its
// control stands on, so its anti-aliased corners come out as if drawn in place and the blit
// copies rather than blends. A load bar that moves repaints with three blits: the filled bar
// up to its fill's end, the rounded end, and the empty bar after it.
//
// The controls a user acts on show their states: the pointer lifts a button's, a radio button's
// or the port field's face and edges it in ruby; a disabled one turns flat and dim; the focus
// ring (the lighter ruby) shows only once the keyboard has moved the focus in the window, as Qt
// tells through State_KeyboardFocusChange.
class RubyGraphiteStyle : public QProxyStyle {
    Q_OBJECT
public:
    RubyGraphiteStyle();

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget = nullptr) const override;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;

    // How many shapes have been drawn into pixmaps since the style was made: a repaint that
    // reuses its shapes leaves the count alone.
    int shapesDrawn() const { return m_shapesDrawn; }

    // The part of a load bar that looks different at value `to` than at `from`, in the bar's
    // own coordinates: the strip between the two fills' ends. The bar is the same elsewhere.
    QRect barChange(const QStyleOptionProgressBar &bar, int from, int to,
                    const QWidget *widget = nullptr) const;

private:
    enum class Shape : quint8 { Bar, Button, Field, Indicator };
    struct ShapeKey {
        Shape kind;
        quint8 state;
        int variant; // the bar's fill width; an indicator's kind (0 round, 1 a check box)
        QSize size;
        int ratio;     // device pixel ratio, in hundredths
        QRgb backdrop; // 0: drawn over nothing, blended when blitted
        bool operator==(const ShapeKey &) const = default;
    };
    friend size_t qHash(const ShapeKey &key, size_t seed) {
        return qHashMulti(seed, quint8(key.kind), key.state, key.variant, key.size.width(),
                          key.size.height(), key.ratio, key.backdrop);
    }

    // The shape of `size` logical pixels, drawn by `draw` the first time it is asked for at the
    // painter's device pixel ratio over the control's backdrop.
    template <typename Draw>
    QPixmap shape(Shape kind, QSize size, quint8 state, int variant, const QWidget *widget,
                  const QPainter *painter, Draw &&draw) const;

    void drawBar(const QStyleOptionProgressBar *bar, QPainter *painter,
                 const QWidget *widget) const;
    // How many pixels of the bar's contents are filled at `value`, and how wide they are.
    std::pair<int, int> fillOf(const QStyleOptionProgressBar &bar, int value,
                               const QRect &contents) const;

    mutable QHash<ShapeKey, QPixmap> m_shapes;
    mutable int m_shapesDrawn = 0;
};
