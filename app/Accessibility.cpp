// SPDX-License-Identifier: MIT
#include "Accessibility.h"

#include "LoadBar.h"
#include "ScreenReaders.h"
#include "SettingsPanel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace accessibility {

namespace {

// Radio buttons and the caption they stand under. The group has no widget of its own: the
// buttons stay the panel's children, where the layout puts them.
struct Group {
    QPointer<QLabel> caption;
    QList<QPointer<QAbstractButton>> buttons;
    QAccessible::Id id = 0; // its description, owned by Qt's cache of descriptions
};

struct Registry {
    QHash<const QObject *, std::function<bool()>> toggles;
    QHash<const QObject *, QPointer<QLabel>> figures;      // figure -> its caption
    QHash<const QObject *, std::shared_ptr<Group>> groups; // each button -> its group
    QHash<const QObject *, std::weak_ptr<Group>> captions; // a group's caption -> the group
};

Registry &registry() {
    static Registry r;
    return r;
}

// Qt answers for a widget from the moment it is made (a text set in construction already asks),
// and keeps its answer: a widget described after that is asked about afresh.
void forgetDescription(QObject *object) {
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// An entry goes with its widget: a later widget may be made at the same address.
void forgetOnDestruction(QObject *object) {
    QObject::connect(object, &QObject::destroyed, [object] {
        Registry &r = registry();
        r.toggles.remove(object);
        r.figures.remove(object);
        r.groups.remove(object);
        r.captions.remove(object);
    });
}

// A caption's mnemonic marker is not part of what it says.
QString withoutMnemonic(const QString &text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

QAccessibleInterface *groupInterface(const Group &group) {
    return group.id ? QAccessible::accessibleInterface(group.id) : nullptr;
}

// A processor's load bar: named by the caption whose buddy it is, its value the load in percent.
// It only shows: it is read-only and offers no action. Qt's AT-SPI bridge lists Increase and
// Decrease for every object with a value all the same, and carries them out by setting the
// value one tenth of the range up or down unless the minimum is no number; the minimum is
// answered as none (read as 0 by every bridge), so that those two are refused, not faked.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(QWidget *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QStringLiteral("%1 %").arg(bar()->value());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this)
                                                : nullptr;
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return QVariant(); }
    QVariant minimumStepSize() const override { return QVariant(); }

private:
    QProgressBar *bar() const { return static_cast<QProgressBar *>(widget()); }
};

// A figure shown as text ("загружена на 13 %"), named by its caption ("Память"). Its text is
// readable through the text interface, as a label's is; it offers no action.
class FigureAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    FigureAccessible(QWidget *figure, QLabel *caption)
        : QAccessibleWidget(figure, QAccessible::StaticText), m_caption(caption) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return m_caption ? withoutMnemonic(m_caption->text()) : QString();
        case QAccessible::Value:
            return label()->text();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this)
                                               : nullptr;
    }

    // The text interface over the plain text: nothing is selected, there is no caret.
    QString text(int startOffset, int endOffset) const override {
        return label()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(label()->text().size()); }
    void selection(int, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
    QPointer<QLabel> m_caption;
};

// The settings panel: a pane inside the window, named for what it holds. A frame would be taken
// for a window of its own, and an inactive one, whose focus events screen readers drop. Its
// grouped buttons stand inside their group, where the first of them lies.
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QWidget *panel) : QAccessibleWidget(panel, QAccessible::Pane) {}

    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAccessibleInterface *> all = children();
        return index >= 0 && index < all.size() ? all[index] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return int(children().indexOf(const_cast<QAccessibleInterface *>(child)));
    }

private:
    QList<QAccessibleInterface *> children() const {
        QList<QAccessibleInterface *> all;
        for (QObject *object : widget()->children()) {
            auto *w = qobject_cast<QWidget *>(object);
            if (!w || w->isWindow())
                continue;
            QAccessibleInterface *iface = nullptr;
            if (const auto found = registry().groups.constFind(w);
                found != registry().groups.cend())
                iface = groupInterface(**found);
            else
                iface = QAccessible::queryAccessibleInterface(w);
            if (iface && !all.contains(iface))
                all << iface;
        }
        return all;
    }
};

// The caption of a group of radio buttons: the label for the group. A caption that labels
// nothing is read by screen readers as a remark of the panel it stands on, as the panel is
// entered, before the control that has the focus.
class CaptionAccessible : public QAccessibleWidget {
public:
    CaptionAccessible(QWidget *caption, std::weak_ptr<Group> group)
        : QAccessibleWidget(caption, QAccessible::StaticText), m_group(std::move(group)) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(static_cast<QLabel *>(widget())->text());
        return QAccessibleWidget::text(t);
    }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto all = QAccessibleWidget::relations(match);
        const auto g = m_group.lock();
        if (QAccessibleInterface *group = g ? groupInterface(*g) : nullptr;
            group && (match & QAccessible::Labelled))
            all.append({group, QAccessible::Labelled});
        return all;
    }
    void *interface_cast(QAccessible::InterfaceType) override { return nullptr; }

private:
    std::weak_ptr<Group> m_group;
};

// Radio buttons under their caption: a grouping named by it and labelled by it.
class GroupAccessible : public QAccessibleInterface {
public:
    explicit GroupAccessible(std::weak_ptr<Group> group) : m_group(std::move(group)) {}

    bool isValid() const override {
        const auto g = m_group.lock();
        return g && g->caption;
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override {
        const auto g = m_group.lock();
        return g && g->caption ? g->caption->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override {
        const auto g = m_group.lock();
        return g && g->caption ? QAccessible::queryAccessibleInterface(g->caption->parentWidget())
                               : nullptr;
    }
    int childCount() const override { return int(buttons().size()); }
    QAccessibleInterface *child(int index) const override {
        const QList<QAbstractButton *> all = buttons();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index])
                                                : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child ? int(buttons().indexOf(qobject_cast<QAbstractButton *>(child->object())))
                     : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        for (QAbstractButton *button : buttons())
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
                iface && iface->rect().contains(x, y))
                return iface;
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override {
        for (QAbstractButton *button : buttons())
            if (button->hasFocus())
                return QAccessible::queryAccessibleInterface(button);
        return nullptr;
    }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        const auto g = m_group.lock();
        if (!(match & QAccessible::Label) || !g || !g->caption)
            return {};
        return {{QAccessible::queryAccessibleInterface(g->caption), QAccessible::Label}};
    }
    QString text(QAccessible::Text t) const override {
        const auto g = m_group.lock();
        return t == QAccessible::Name && g && g->caption ? withoutMnemonic(g->caption->text())
                                                         : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override {
        QRect area;
        for (QAbstractButton *button : buttons())
            if (button->isVisible())
                area |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        return area;
    }
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const auto g = m_group.lock();
        if (!g || !g->caption || !g->caption->isVisible())
            s.invisible = true;
        return s;
    }

private:
    QList<QAbstractButton *> buttons() const {
        QList<QAbstractButton *> all;
        if (const auto g = m_group.lock())
            for (const QPointer<QAbstractButton> &button : g->buttons)
                if (button)
                    all << button;
        return all;
    }
    std::weak_ptr<Group> m_group;
};

// A button of ours, named by its text.
class ButtonAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }

protected:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// A radio button inside its group. Its one action checks it; a checked one offers none.
class RadioAccessible : public ButtonAccessible {
public:
    RadioAccessible(QWidget *button, std::weak_ptr<Group> group)
        : ButtonAccessible(button, QAccessible::RadioButton), m_group(std::move(group)) {}

    QAccessibleInterface *parent() const override {
        const auto g = m_group.lock();
        if (QAccessibleInterface *iface = g ? groupInterface(*g) : nullptr)
            return iface;
        return QAccessibleWidget::parent();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled() && !button()->isChecked())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override {
        if (action == toggleAction() && widget()->isEnabled() && !button()->isChecked())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    std::weak_ptr<Group> m_group;
};

// A push button that opens and closes a panel: expandable, expanded while the panel is open.
class ToggleAccessible : public ButtonAccessible {
public:
    ToggleAccessible(QWidget *button, std::function<bool()> open)
        : ButtonAccessible(button, QAccessible::Button), m_open(std::move(open)) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool open = m_open();
        s.expandable = true;
        s.expanded = open;
        s.collapsed = !open;
        s.pressed = button()->isDown();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override {
        if (action == pressAction() && widget()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    std::function<bool()> m_open;
};

QAccessibleInterface *describe(const QString &className, QObject *object) {
    auto *widget = qobject_cast<QWidget *>(object);
    // Asked once per class up the object's hierarchy: answered for its own class only.
    if (!widget || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (dynamic_cast<LoadBar *>(widget))
        return new BarAccessible(widget);
    if (qobject_cast<SettingsPanel *>(widget))
        return new PanelAccessible(widget);
    const Registry &r = registry();
    if (const auto toggle = r.toggles.constFind(object); toggle != r.toggles.cend())
        return new ToggleAccessible(widget, *toggle);
    if (const auto figure = r.figures.constFind(object); figure != r.figures.cend())
        return new FigureAccessible(widget, *figure);
    if (const auto group = r.groups.constFind(object); group != r.groups.cend())
        return new RadioAccessible(widget, *group);
    if (const auto caption = r.captions.constFind(object); caption != r.captions.cend())
        return new CaptionAccessible(widget, *caption);
    return nullptr;
}

// Keeps the Tab stop of a group of radio buttons on its checked one. Qt moves it to a button
// as the focus enters it, which is that one unless none is checked.
class TabToChecked : public QObject {
public:
    TabToChecked(const QList<QRadioButton *> &buttons, QObject *parent)
        : QObject(parent), m_buttons(buttons.cbegin(), buttons.cend()) {
        for (QRadioButton *button : buttons) {
            connect(button, &QAbstractButton::toggled, this, &TabToChecked::apply);
            button->installEventFilter(this);
        }
        apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::FocusOut)
            apply();
        return false;
    }

private:
    void apply() {
        const bool anyChecked = std::any_of(m_buttons.cbegin(), m_buttons.cend(),
                                            [](const auto &b) { return b && b->isChecked(); });
        bool first = true;
        for (const QPointer<QRadioButton> &button : m_buttons) {
            if (!button)
                continue;
            const bool stop = button->hasFocus() || (anyChecked ? button->isChecked() : first);
            first = false;
            const int policy = button->focusPolicy();
            button->setFocusPolicy(
                Qt::FocusPolicy(stop ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
        }
    }
    QList<QPointer<QRadioButton>> m_buttons;
};

} // namespace

void install() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    followScreenReaders();
    QAccessible::installFactory(describe);
}

void describeToggle(QAbstractButton *button, std::function<bool()> open) {
    registry().toggles.insert(button, std::move(open));
    forgetOnDestruction(button);
    forgetDescription(button);
}

void toggled(QAbstractButton *button) {
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

void groupUnder(QLabel *caption, const QList<QAbstractButton *> &buttons) {
    auto group = std::make_shared<Group>();
    group->caption = caption;
    for (QAbstractButton *button : buttons) {
        group->buttons << button;
        registry().groups.insert(button, group);
        forgetOnDestruction(button);
        forgetDescription(button);
    }
    group->id = QAccessible::registerAccessibleInterface(new GroupAccessible(group));
    registry().captions.insert(caption, group);
    forgetOnDestruction(caption);
    forgetDescription(caption);
    // The group's description has no widget that would take it along: it goes with the caption.
    QObject::connect(caption, &QObject::destroyed,
                     [id = group->id] { QAccessible::deleteAccessibleInterface(id); });
}

void describeFigure(QLabel *figure, QLabel *caption) {
    registry().figures.insert(figure, caption);
    forgetOnDestruction(figure);
    forgetDescription(figure);
}

void tabToChecked(const QList<QRadioButton *> &buttons) {
    if (!buttons.isEmpty())
        new TabToChecked(buttons, buttons.first());
}

} // namespace accessibility
