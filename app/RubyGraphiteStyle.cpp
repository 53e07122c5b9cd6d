// SPDX-License-Identifier: MIT
#include "RubyGraphiteStyle.h"

#include "SettingsPanel.h"

#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <qdrawutil.h>

#include <algorithm>

namespace {

// The look's own colours; the palette roles come with the style's resource.
const QColor kText(0xe6, 0xe7, 0xea);
const QColor kPanel(0x33, 0x37, 0x3d);
const QColor kPanelEdge(0xa3, 0x18, 0x2f);
const QColor kGroove(0x1b, 0x1d, 0x20);
const QColor kFrame(0x0f, 0x10, 0x12);
const QColor kField(0x1f, 0x21, 0x25);
const QColor kRubyLight(0xe0, 0x39, 0x5a);
const QColor kRuby(0xc0, 0x1d, 0x3a);
const QColor kRubyDark(0x8e, 0x12, 0x29);
const QColor kRubyGlow(0xf0, 0x50, 0x6e);
const QColor kButtonTop(0x47, 0x4b, 0x53);
const QColor kButtonBottom(0x38, 0x3b, 0x42);
const QColor kButtonFrame(0x1a, 0x1c, 0x1f);
const QColor kButtonPressed(0x2a, 0x2d, 0x32);
// Under the pointer a control lifts: its face a shade lighter, the dot of a radio button aglow.
const QColor kButtonHoverTop(0x58, 0x5c, 0x65);
const QColor kButtonHoverBottom(0x45, 0x49, 0x50);
const QColor kFieldHover(0x2a, 0x2d, 0x33);
const QColor kRubyHoverGlow(0xff, 0x80, 0x98);
// Disabled, a control sinks into the graphite: flat, its border soft, no ruby, its text dim (the
// style resource's disabled text).
const QColor kDisabledText(0x6c, 0x70, 0x78);
const QColor kDisabledFace(0x32, 0x35, 0x3a);
const QColor kDisabledFrame(0x24, 0x26, 0x2a);
const QColor kDisabledField(0x29, 0x2b, 0x30);
const QColor kDisabledDot(0x8a, 0x8e, 0x96);
const QColor kDisabledDotEdge(0x5a, 0x5e, 0x66);

constexpr int kBarRadius = 3;
constexpr int kChunkRadius = 2;
constexpr int kButtonRadius = 3;
constexpr int kFieldRadius = 3;
constexpr int kIndicatorRadius = 6;
// A check box's square: rounded as little as the bars' fill.
constexpr int kCheckRadius = 2;
constexpr int kIndicatorSize = 13;
constexpr int kIndicatorSpacing = 5;
// Padding inside a push button's frame, and inside the port field's frame.
constexpr int kButtonPadX = 8, kButtonPadY = 2;
constexpr int kFieldPadX = 4, kFieldPadY = 1;
constexpr int kDropDownWidth = 16;
// The columns at the fill's end that its rounding touches, and how far from the bar's ends a
// fill must end for the groove under its end to be plain (the groove's own corners lie nearer).
constexpr int kChunkEnd = 2;
constexpr int kPlainFrom = 8;
constexpr int kPlainUntil = 4;
// Sizes and ratios are few in one program; a style asked for many more starts afresh.
constexpr int kMaxShapes = 256;

bool isPanel(const QWidget *widget) {
    return qobject_cast<const SettingsPanel *>(widget);
}

bool isToolTip(const QWidget *widget) {
    return widget && widget->inherits("QTipLabel");
}

bool isComboPopup(const QWidget *widget) {
    return widget && widget->inherits("QComboBoxPrivateContainer");
}

// The colour a control is seen against: that of the nearest widget up its chain that fills its
// own background. 0 where that is no plain colour.
QRgb backdropOf(const QWidget *widget) {
    for (const QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (w->isWindow() || w->autoFillBackground()) {
            const QBrush &brush = w->palette().brush(w->backgroundRole());
            return brush.style() == Qt::SolidPattern && brush.isOpaque() ? brush.color().rgb() : 0;
        }
    }
    return 0;
}

// A radius the rectangle can hold: two corners that would overlap make a square frame.
int fittingRadius(const QRect &rect, int radius) {
    return 2 * radius > rect.width() || 2 * radius > rect.height() ? 0 : radius;
}

// The area a frame's background covers: a rounded rectangle through the middle of its border.
QPainterPath frameArea(const QRect &rect, int border, int radius) {
    QPainterPath path;
    const qreal half = border / 2.0;
    const QRectF area = QRectF(rect).adjusted(half, half, -half, -half);
    if (radius == 0)
        path.addRect(area);
    else
        path.addRoundedRect(area, radius - half, radius - half);
    return path;
}

// A one-pixel frame: four straight edges, and each rounded corner as two eighth-arcs, one
// belonging to each edge it joins.
void strokeFrame(QPainter &p, const QRect &rect, int radius, const QColor &colour) {
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    p.fillRect(QRect(x + radius, y + h - 1, w - 2 * radius, 1), colour);
    p.fillRect(QRect(x + w - 1, y + radius, 1, h - 2 * radius), colour);
    p.fillRect(QRect(x, y + radius, 1, h - 2 * radius), colour);
    p.fillRect(QRect(x + radius, y, w - 2 * radius, 1), colour);
    if (radius == 0)
        return;
    p.setPen(QPen(colour, 1, Qt::SolidLine, Qt::SquareCap));
    p.setBrush(Qt::NoBrush);
    const qreal d = 2 * radius - 1;
    const QRectF topLeft(x + 0.5, y + 0.5, d, d);
    const QRectF topRight(x + w - 2 * radius + 0.5, y + 0.5, d, d);
    const QRectF bottomLeft(x + 0.5, y + h - 2 * radius + 0.5, d, d);
    const QRectF bottomRight(x + w - 2 * radius + 0.5, y + h - 2 * radius + 0.5, d, d);
    constexpr int eighth = 45 * 16;
    p.drawArc(bottomLeft, -90 * 16, -eighth);
    p.drawArc(bottomRight, -90 * 16, eighth);
    p.drawArc(topRight, 45 * 16, -eighth);
    p.drawArc(bottomRight, 315 * 16, eighth);
    p.drawArc(topLeft, 135 * 16, eighth);
    p.drawArc(bottomLeft, 180 * 16, eighth);
    p.drawArc(topLeft, 135 * 16, -eighth);
    p.drawArc(topRight, 45 * 16, eighth);
}

// Gradients span the area they colour (a frame's, through the middle of its border).
QBrush stretched(QGradient gradient) {
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    return gradient;
}

QLinearGradient vertical(std::initializer_list<QGradientStop> stops) {
    QLinearGradient gradient(0, 0, 0, 1);
    gradient.setStops(QGradientStops(stops));
    return gradient;
}

const QLinearGradient kChunkGradient = vertical({{0, kRubyLight}, {0.5, kRuby}, {1, kRubyDark}});
const QLinearGradient kButtonGradient = vertical({{0, kButtonTop}, {1, kButtonBottom}});
const QLinearGradient kButtonHoverGradient =
    vertical({{0, kButtonHoverTop}, {1, kButtonHoverBottom}});

// A radio button's dot: its glow in the middle, its rim, and the well around it.
QRadialGradient dot(const QColor &glow, const QColor &rim, const QColor &well) {
    QRadialGradient gradient(0.5, 0.5, 0.5, 0.5, 0.5);
    gradient.setStops({{0, glow}, {0.55, rim}, {0.6, well}});
    return gradient;
}
const QRadialGradient kCheckedGradient = dot(kRubyGlow, kRuby, kField);
const QRadialGradient kCheckedHoverGradient = dot(kRubyHoverGlow, kRubyLight, kFieldHover);
const QRadialGradient kCheckedDisabledGradient =
    dot(kDisabledDot, kDisabledDotEdge, kDisabledField);
// A check box that is on is a ruby square, lit under the pointer, with its tick in the text's
// colour; disabled, it sinks like the radio buttons' dot.
const QLinearGradient kTickedHoverGradient = vertical({{0, kRubyHoverGlow}, {1, kRubyLight}});
const QLinearGradient kTickedDisabledGradient =
    vertical({{0, kDisabledDot}, {1, kDisabledDotEdge}});

// A rounded frame with a one-pixel border over its background; a gradient background spans the
// area inside the border.
void drawFrame(QPainter &p, const QRect &rect, int radius, const QBrush &background,
               const QColor &border) {
    radius = fittingRadius(rect, radius);
    p.setRenderHint(QPainter::Antialiasing);
    if (radius == 0)
        p.fillRect(rect, background);
    else
        p.fillPath(frameArea(rect, 1, radius), background);
    strokeFrame(p, rect, radius, border);
}

void drawGradientFrame(QPainter &p, const QRect &rect, int radius, const QGradient &gradient,
                       const QColor &border) {
    drawFrame(p, rect, radius, stretched(gradient), border);
}

// The bar at a fill of `width` pixels of its contents: the groove, and the ruby fill over it.
void drawBarAt(QPainter &p, const QRect &rect, const QRect &contents, int width) {
    drawFrame(p, rect, kBarRadius, kGroove, kFrame);
    if (width <= 0)
        return;
    const QRect chunk(contents.topLeft(), QSize(width, contents.height()));
    p.fillPath(frameArea(chunk, 0, fittingRadius(chunk, kChunkRadius)), stretched(kChunkGradient));
}

// Shape states: which border a control wears, and how it is filled.
enum : quint8 { Rest = 0, Hovered = 1, Focused = 2, Pressed = 4, Checked = 8, Disabled = 16 };

// Focus shows in the lighter ruby, and outranks the pointer's ruby; the pointer shows in the
// control's face as well, so that it is seen on a control that wears the focus ring.
QColor borderFor(quint8 state, const QColor &rest) {
    return state & Disabled  ? kDisabledFrame
           : state & Focused ? kRubyLight
           : state & Hovered ? kRuby
                             : rest;
}

// A disabled control shows neither pointer nor focus. The focus ring shows once the user has
// moved the focus with the keyboard in the control's window (Tab, an arrow key, a shortcut: Qt
// then sets Qt::WA_KeyboardFocusChange on the window, and every option drawn in it carries
// State_KeyboardFocusChange); a focus the program gave or a click gave wears no ring.
quint8 stateOf(const QStyleOption *option) {
    if (!(option->state & QStyle::State_Enabled))
        return Disabled;
    quint8 state = Rest;
    if (option->state & QStyle::State_MouseOver)
        state |= Hovered;
    if ((option->state & QStyle::State_HasFocus) &&
        (option->state & QStyle::State_KeyboardFocusChange))
        state |= Focused;
    return state;
}

} // namespace

RubyGraphiteStyle::RubyGraphiteStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("Ruby Graphite"));
}

template <typename Draw>
QPixmap RubyGraphiteStyle::shape(Shape kind, QSize size, quint8 state, int variant,
                                 const QWidget *widget, const QPainter *painter,
                                 Draw &&draw) const {
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const ShapeKey key{kind, state, variant, size, qRound(ratio * 100), backdropOf(widget)};
    if (const auto found = m_shapes.constFind(key); found != m_shapes.constEnd())
        return *found;
    if (m_shapes.size() >= kMaxShapes)
        m_shapes.clear();
    QPixmap pixmap(qCeil(size.width() * ratio), qCeil(size.height() * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(key.backdrop ? QColor(key.backdrop) : QColor(Qt::transparent));
    {
        QPainter p(&pixmap);
        draw(p, QRect(QPoint(0, 0), size));
    }
    ++m_shapesDrawn;
    m_shapes.insert(key, pixmap);
    return pixmap;
}

void RubyGraphiteStyle::polish(QWidget *widget) {
    QProxyStyle::polish(widget);
    // Fusion repaints bars as the pointer comes and goes; in this look they do not change. The
    // controls the pointer acts on (buttons, radio buttons, the port field) keep the hover Fusion
    // gives them: they light up under it.
    if (qobject_cast<QProgressBar *>(widget))
        widget->setAttribute(Qt::WA_Hover, false);
    // A bar drawn over a plain backdrop covers itself with opaque pixels: what lies beneath it
    // need not be painted first.
    if (qobject_cast<QProgressBar *>(widget) && backdropOf(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
    if (isPanel(widget)) {
        // The panel fills itself in its own graphite, so that it slides by scrolling what it
        // has drawn rather than being drawn anew at every step.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, kPanel);
        widget->setPalette(palette);
    }
}

void RubyGraphiteStyle::unpolish(QWidget *widget) {
    if (isPanel(widget))
        widget->setPalette(QPalette());
    if (qobject_cast<QProgressBar *>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}

int RubyGraphiteStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                                   const QWidget *widget) const {
    switch (metric) {
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kIndicatorSize;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return kIndicatorSize;
    case PM_RadioButtonLabelSpacing:
    case PM_CheckBoxLabelSpacing:
        return kIndicatorSpacing;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect RubyGraphiteStyle::subElementRect(SubElement element, const QStyleOption *option,
                                        const QWidget *widget) const {
    const QRect &r = option->rect;
    switch (element) {
    case SE_ProgressBarGroove:
        return r;
    case SE_ProgressBarContents:
    case SE_ProgressBarLabel:
        return r.adjusted(1, 1, -1, -1);
    case SE_PushButtonContents:
    case SE_PushButtonFocusRect:
        return r.adjusted(1 + kButtonPadX, 1 + kButtonPadY, -1 - kButtonPadX, -1 - kButtonPadY);
    case SE_RadioButtonIndicator:
    case SE_CheckBoxIndicator:
        return QRect(r.x(), r.y() + (r.height() - kIndicatorSize) / 2, kIndicatorSize,
                     kIndicatorSize);
    case SE_RadioButtonContents:
    case SE_CheckBoxContents:
        return r.adjusted(kIndicatorSize + kIndicatorSpacing, 0, 0, 0);
    case SE_RadioButtonFocusRect:
    case SE_RadioButtonClickRect:
    case SE_CheckBoxFocusRect:
    case SE_CheckBoxClickRect:
        return r;
    case SE_ShapedFrameContents:
        // A tip's text keeps clear of its one-pixel border.
        if (isToolTip(widget))
            return r.adjusted(1, 1, -1, -1);
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect RubyGraphiteStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                        SubControl subControl, const QWidget *widget) const {
    if (control == CC_ComboBox) {
        const QRect &r = option->rect;
        switch (subControl) {
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return r;
        case SC_ComboBoxEditField:
            return r.adjusted(1 + kFieldPadX, 1 + kFieldPadY,
                              -1 - kFieldPadX - kDropDownWidth - kFieldPadX, -1 - kFieldPadY);
        case SC_ComboBoxArrow:
            return QRect(r.right() - kDropDownWidth, r.y() + 1, kDropDownWidth, r.height() - 2);
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, subControl, widget);
}

QSize RubyGraphiteStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                          const QSize &size, const QWidget *widget) const {
    switch (type) {
    case CT_PushButton:
        return size + QSize(2 + 2 * kButtonPadX, 2 + 2 * kButtonPadY);
    case CT_RadioButton:
    case CT_CheckBox:
        return QSize(size.width() + kIndicatorSize + kIndicatorSpacing,
                     std::max(size.height(), kIndicatorSize));
    default:
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
}

void RubyGraphiteStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                      QPainter *painter, const QWidget *widget) const {
    switch (element) {
    case PE_Widget:
        // A plain widget's background is its palette's, filled by Qt; the panel adds its edge.
        if (isPanel(widget)) {
            const QRect &r = option->rect;
            painter->fillRect(QRect(r.right() - 1, r.y(), 2, r.height()), kPanelEdge);
        }
        return;
    case PE_PanelLineEdit:
        // The port field's text stands on the field's face, drawn with the field (CC_ComboBox)
        // in its state: the edit inside adds no face of its own.
        if (widget && qobject_cast<const QComboBox *>(widget->parentWidget()))
            return;
        break;
    case PE_PanelTipLabel:
        painter->fillRect(option->rect, kField);
        strokeFrame(*painter, option->rect, 0, kRuby);
        return;
    case PE_IndicatorRadioButton: {
        quint8 state = stateOf(option);
        if (option->state & State_On)
            state |= Checked;
        // The ring's anti-aliasing reaches a pixel past its square.
        const QRect square(QPoint(1, 1), option->rect.size());
        const QPixmap indicator =
            shape(Shape::Indicator, option->rect.size() + QSize(2, 2), state, 0, widget, painter,
                  [state, square](QPainter &p, const QRect &) {
                      const QColor border = borderFor(state, kFrame);
                      if (state & Checked)
                          drawGradientFrame(p, square, kIndicatorRadius,
                                            state & Disabled  ? kCheckedDisabledGradient
                                            : state & Hovered ? kCheckedHoverGradient
                                                              : kCheckedGradient,
                                            border);
                      else
                          drawFrame(p, square, kIndicatorRadius,
                                    state & Disabled  ? kDisabledField
                                    : state & Hovered ? kFieldHover
                                                      : kField,
                                    border);
                  });
        painter->drawPixmap(option->rect.topLeft() - QPoint(1, 1), indicator);
        return;
    }
    case PE_IndicatorCheckBox: {
        quint8 state = stateOf(option);
        if (option->state & State_On)
            state |= Checked;
        const QRect square(QPoint(1, 1), option->rect.size());
        const QPixmap indicator =
            shape(Shape::Indicator, option->rect.size() + QSize(2, 2), state, 1, widget, painter,
                  [state, square](QPainter &p, const QRect &) {
                      const QColor border = borderFor(state, kFrame);
                      if (!(state & Checked)) {
                          drawFrame(p, square, kCheckRadius,
                                    state & Disabled  ? kDisabledField
                                    : state & Hovered ? kFieldHover
                                                      : kField,
                                    border);
                          return;
                      }
                      drawGradientFrame(p, square, kCheckRadius,
                                        state & Disabled  ? kTickedDisabledGradient
                                        : state & Hovered ? kTickedHoverGradient
                                                          : kChunkGradient,
                                        border);
                      // The tick, in thirteenths of the square so that it scales with it.
                      const qreal unit = square.width() / 13.0;
                      const QPointF at = square.topLeft();
                      QPainterPath tick(at + QPointF(3.2, 6.8) * unit);
                      tick.lineTo(at + QPointF(5.6, 9.2) * unit);
                      tick.lineTo(at + QPointF(10, 4) * unit);
                      p.setPen(QPen(state & Disabled ? kDisabledField : kText, 1.6 * unit,
                                    Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                      p.setBrush(Qt::NoBrush);
                      p.drawPath(tick);
                  });
        painter->drawPixmap(option->rect.topLeft() - QPoint(1, 1), indicator);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void RubyGraphiteStyle::drawControl(ControlElement element, const QStyleOption *option,
                                    QPainter *painter, const QWidget *widget) const {
    switch (element) {
    case CE_ProgressBar:
        if (const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option)) {
            drawBar(bar, painter, widget);
            if (bar->textVisible) {
                QStyleOptionProgressBar label(*bar);
                label.rect = subElementRect(SE_ProgressBarLabel, bar, widget);
                QProxyStyle::drawControl(CE_ProgressBarLabel, &label, painter, widget);
            }
            return;
        }
        break;
    case CE_ProgressBarGroove:
    case CE_ProgressBarContents:
        // The bar is drawn whole, groove and fill in one (CE_ProgressBar).
        return;
    case CE_PushButton:
    case CE_PushButtonBevel: {
        quint8 state = stateOf(option);
        if (option->state & State_Sunken)
            state |= Pressed;
        const auto draw = [state](QPainter &p, const QRect &r) {
            const QColor border = borderFor(state, kButtonFrame);
            if (state & Disabled)
                drawFrame(p, r, kButtonRadius, kDisabledFace, border);
            else if (state & Pressed)
                drawFrame(p, r, kButtonRadius, kButtonPressed, border);
            else
                drawGradientFrame(p, r, kButtonRadius,
                                  state & Hovered ? kButtonHoverGradient : kButtonGradient, border);
        };
        const QPixmap bevel =
            shape(Shape::Button, option->rect.size(), state, 0, widget, painter, draw);
        painter->drawPixmap(option->rect.topLeft(), bevel);
        if (element == CE_PushButton) {
            if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
                QStyleOptionButton label(*button);
                label.rect = subElementRect(SE_PushButtonContents, button, widget);
                QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
            }
        }
        return;
    }
    case CE_RadioButton:
    case CE_CheckBox:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            const bool radio = element == CE_RadioButton;
            QStyleOptionButton part(*button);
            part.rect = subElementRect(radio ? SE_RadioButtonIndicator : SE_CheckBoxIndicator,
                                       button, widget);
            drawPrimitive(radio ? PE_IndicatorRadioButton : PE_IndicatorCheckBox, &part, painter,
                          widget);
            part.rect = subElementRect(radio ? SE_RadioButtonContents : SE_CheckBoxContents, button,
                                       widget);
            QProxyStyle::drawControl(radio ? CE_RadioButtonLabel : CE_CheckBoxLabel, &part, painter,
                                     widget);
            return;
        }
        break;
    case CE_ShapedFrame:
        if (isComboPopup(widget)) {
            strokeFrame(*painter, option->rect, 0, kFrame);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

std::pair<int, int> RubyGraphiteStyle::fillOf(const QStyleOptionProgressBar &bar, int value,
                                              const QRect &contents) const {
    const qint64 steps = qint64(bar.maximum) - bar.minimum;
    const qreal share = steps > 0 ? qreal(qint64(value) - bar.minimum) / steps : 0;
    const int whole = contents.width();
    return {std::clamp(int(whole * share), 0, whole), whole};
}

QRect RubyGraphiteStyle::barChange(const QStyleOptionProgressBar &bar, int from, int to,
                                   const QWidget *widget) const {
    const QRect rect(QPoint(0, 0), bar.rect.size());
    const QRect contents =
        subElementRect(SE_ProgressBarContents, &bar, widget).translated(-bar.rect.topLeft());
    const auto [a, whole] = fillOf(bar, from, contents);
    const int b = fillOf(bar, to, contents).first;
    if (a == b)
        return {};
    // Left of the lower fill's rounded end both show the full bar, right of the higher fill's
    // end both show the empty one; that holds for the fills near either end that are drawn
    // whole as well (see drawBar), since a fill only ever differs up to its end. A pixel more on
    // each side keeps a scaled blit's edge in.
    const int left = contents.x() + std::min(a, b) - kChunkEnd - 1;
    const int right = contents.x() + std::max(a, b) + 1;
    return QRect(left, 0, right - left, rect.height()) & rect;
}

void RubyGraphiteStyle::drawBar(const QStyleOptionProgressBar *bar, QPainter *painter,
                                const QWidget *widget) const {
    const QRect rect(QPoint(0, 0), bar->rect.size());
    const QRect contents =
        subElementRect(SE_ProgressBarContents, bar, widget).translated(-bar->rect.topLeft());
    const auto [fill, whole] = fillOf(*bar, bar->progress, contents);
    const auto barAt = [&](int width) {
        return shape(Shape::Bar, rect.size(), Rest, width, widget, painter,
                     [&](QPainter &p, const QRect &r) { drawBarAt(p, r, contents, width); });
    };
    const QPoint at = bar->rect.topLeft();
    // Near either end of the groove the fill's end meets the groove's rounded corners: those few
    // fills are kept whole.
    if (fill < kPlainFrom || fill > whole - kPlainUntil) {
        painter->drawPixmap(at, barAt(fill));
        return;
    }
    // Elsewhere the full bar shows up to the fill's rounded end, which is the same wherever the
    // fill ends (the half-full bar's), and the empty bar shows after it.
    const QPixmap full = barAt(whole);
    const QPixmap half = barAt(whole / 2);
    const QPixmap empty = barAt(0);
    const qreal ratio = full.devicePixelRatio();
    const auto part = [&](const QPixmap &from, int fromX, int toX, int width) {
        painter->drawPixmap(QRectF(at.x() + toX, at.y(), width, rect.height()), from,
                            QRectF(fromX * ratio, 0, width * ratio, rect.height() * ratio));
    };
    const int endAt = contents.x() + fill - kChunkEnd;
    part(full, 0, 0, endAt);
    part(half, contents.x() + whole / 2 - kChunkEnd, endAt, kChunkEnd);
    part(empty, endAt + kChunkEnd, endAt + kChunkEnd, rect.width() - endAt - kChunkEnd);
}

void RubyGraphiteStyle::drawComplexControl(ComplexControl control,
                                           const QStyleOptionComplex *option, QPainter *painter,
                                           const QWidget *widget) const {
    if (control == CC_ComboBox) {
        if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            quint8 state = stateOf(option);
            if (combo->activeSubControls == SC_ComboBoxArrow && (option->state & State_Sunken))
                state |= Pressed;
            const QRect arrow = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget)
                                    .translated(-option->rect.topLeft());
            const QPixmap field = shape(
                Shape::Field, option->rect.size(), state, 0, widget, painter,
                [&](QPainter &p, const QRect &r) {
                    // The field's focus ring is the pointer's ruby; the pointer alone shows the
                    // darker ruby, and lifts the field.
                    const QColor border = state & Disabled  ? kDisabledFrame
                                          : state & Focused ? kRuby
                                          : state & Hovered ? kRubyDark
                                                            : kFrame;
                    const QColor face = state & Disabled  ? kDisabledField
                                        : state & Hovered ? kFieldHover
                                                          : kField;
                    drawFrame(p, r, kFieldRadius, face, border);
                    // The drop-down button: a bevel in the field's own shades.
                    p.setRenderHint(QPainter::Antialiasing, false);
                    QPalette shades;
                    shades.setColor(QPalette::Light, face);
                    shades.setColor(QPalette::Button, face.lighter(115));
                    shades.setColor(QPalette::Dark, face.darker(150));
                    shades.setColor(QPalette::Shadow, face.darker(300));
                    if (state & Pressed) {
                        p.setPen(shades.color(QPalette::Dark));
                        p.setBrush(face);
                        p.drawRect(arrow.adjusted(0, 0, -1, -1));
                    } else {
                        const QBrush fill(face);
                        qDrawWinButton(&p, arrow, shades, false, &fill);
                    }
                    QStyleOptionComboBox arrowOption(*combo);
                    arrowOption.rect = arrow.adjusted(3, 3, -3, -3);
                    arrowOption.palette.setColor(QPalette::WindowText,
                                                 state & Disabled ? kDisabledText : kText);
                    arrowOption.state &= State_Enabled;
                    if (state & Pressed)
                        arrowOption.state |= State_Sunken;
                    baseStyle()->drawPrimitive(PE_IndicatorArrowDown, &arrowOption, &p, widget);
                });
            painter->drawPixmap(option->rect.topLeft(), field);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
