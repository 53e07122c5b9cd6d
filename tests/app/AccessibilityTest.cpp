// SPDX-License-Identifier: MIT
// What a screen reader is told about the window, through the accessible interfaces that feed
// both AT-SPI (Linux) and UI Automation (Windows); built and run on both.
#include "SampledWindowTest.h"

#include "Accessibility.h"
#include "LoadBar.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <fstream>

namespace {

QAccessibleInterface *describe(QObject *object) {
    return QAccessible::queryAccessibleInterface(object);
}

// Who labels a description (Qt's Label relation: "labelled by").
QList<QObject *> labelsOf(QAccessibleInterface *iface) {
    QList<QObject *> labels;
    for (const auto &[other, relation] : iface->relations(QAccessible::Label))
        labels << other->object();
    return labels;
}

QList<QAccessibleInterface *> childrenOf(QAccessibleInterface *iface) {
    QList<QAccessibleInterface *> children;
    for (int i = 0; i < iface->childCount(); ++i)
        children << iface->child(i);
    return children;
}

class AccessibilityTest : public SampledWindowTest {
protected:
    void SetUp() override {
        SampledWindowTest::SetUp();
        // A settings file whose port is nothing that opens: the window's descriptions do not
        // depend on the port.
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=/nonexistent/kvelta-a11y\nshowmem=0\n";
    }
    TForm1 &form() {
        TForm1 &form = createForm();
        form.Timer1->stop();
        closeBoxes();
        return form;
    }
};

// Each figure and control: its role, its name and the caption it is labelled by.
struct Described {
    const char *object;
    QAccessible::Role role;
    const char *name;    // nullptr: the name is not this control's own (the edit text)
    const char *labelBy; // nullptr: no caption labels it
};

void PrintTo(const Described &d, std::ostream *out) {
    *out << d.object;
}

class Descriptions : public AccessibilityTest, public ::testing::WithParamInterface<Described> {};

TEST_P(Descriptions, NameRoleAndCaption) {
    const Described &d = GetParam();
    TForm1 &window = form();
    QObject *object = window.findChild<QObject *>(QLatin1String(d.object));
    ASSERT_NE(object, nullptr);
    QAccessibleInterface *iface = describe(object);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), d.role);
    if (d.name) {
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(d.name));
    }
    if (d.labelBy) {
        QObject *caption = window.findChild<QObject *>(QLatin1String(d.labelBy));
        EXPECT_EQ(labelsOf(iface), QList<QObject *>{caption});
    } else {
        EXPECT_TRUE(labelsOf(iface).isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, Descriptions,
    ::testing::Values(
        Described{"ProgressBar1", QAccessible::ProgressBar, "Ядро 1", "Label1"},
        Described{"ProgressBar2", QAccessible::ProgressBar, "Ядро 2", "Label2"},
        Described{"Label5", QAccessible::StaticText, "Память", "Label4"},
        Described{"Button1", QAccessible::Button, ">> Настройки", nullptr},
        Described{"Panel1", QAccessible::Pane, "Настройки", nullptr},
        // On Linux Qt names an editable box by its text and leaves its caption to the relation.
        Described{"ComboBox1", QAccessible::ComboBox, nullptr, "PortCaption"},
        Described{"Button2", QAccessible::Button, "Открыть", nullptr},
        Described{"RadioButton1", QAccessible::RadioButton, "Отображения 3 ядра", nullptr},
        Described{"RadioButton2", QAccessible::RadioButton, "Отображения зан. памяти", nullptr}),
    [](const auto &info) { return std::string(info.param.object); });

TEST_F(AccessibilityTest, TheWindowHoldsThePanelAsAPaneAndTheLineThreeButtonsAsAGroup) {
    TForm1 &window = form();
    QAccessibleInterface *panel = describe(window.Panel1);
    EXPECT_EQ(panel->parent(), describe(&window));
    EXPECT_TRUE(childrenOf(describe(&window)).contains(panel));

    QAccessibleInterface *radio = describe(window.RadioButton1);
    QAccessibleInterface *group = radio->parent();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Использовать 3 строку для:"));
    EXPECT_EQ(labelsOf(group), QList<QObject *>{window.Label3});
    // The caption says whom it labels: a caption that labels nothing is read out on its own.
    QList<QAccessibleInterface *> labelled;
    for (const auto &[other, relation] : describe(window.Label3)->relations(QAccessible::Labelled))
        labelled << other;
    EXPECT_EQ(labelled, QList<QAccessibleInterface *>{group});
    EXPECT_EQ(childrenOf(group),
              (QList<QAccessibleInterface *>{radio, describe(window.RadioButton2)}));
    EXPECT_EQ(group->indexOfChild(describe(window.RadioButton2)), 1);
    EXPECT_EQ(group->parent(), panel);

    // The panel lists the group once, where its buttons lie, beside its other controls.
    const QList<QAccessibleInterface *> inPanel = childrenOf(panel);
    EXPECT_EQ(inPanel.count(group), 1);
    EXPECT_FALSE(inPanel.contains(radio));
    for (QWidget *control :
         {static_cast<QWidget *>(window.ComboBox1), static_cast<QWidget *>(window.Button2),
          static_cast<QWidget *>(window.Label3)})
        EXPECT_TRUE(inPanel.contains(describe(control))) << control->objectName().toStdString();
    for (int i = 0; i < panel->childCount(); ++i)
        EXPECT_EQ(panel->indexOfChild(panel->child(i)), i);
}

TEST_F(AccessibilityTest, TheSettingsButtonSaysWhetherThePanelIsOpen) {
    TForm1 &window = form();
    QAccessibleInterface *button = describe(window.Button1);
    EXPECT_TRUE(button->state().expandable);
    EXPECT_TRUE(button->state().collapsed);
    EXPECT_FALSE(button->state().expanded);

    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(SettingsPanelOpen, 1);
    EXPECT_TRUE(button->state().expanded);
    EXPECT_FALSE(button->state().collapsed);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("<< Настройки"));
}

TEST_F(AccessibilityTest, ABarTellsItsLoadAndOffersNoAction) {
    TForm1 &window = form();
    auto *bar = static_cast<LoadBar *>(window.ProgressBar1);
    QAccessibleInterface *iface = describe(bar);
    bar->showValue(42);
    ASSERT_NE(iface->valueInterface(), nullptr);
    EXPECT_EQ(iface->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(iface->valueInterface()->maximumValue().toInt(), 100);
    EXPECT_EQ(iface->valueInterface()->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("42 %"));
    EXPECT_TRUE(iface->state().readOnly);
    EXPECT_EQ(iface->actionInterface(), nullptr);
    // What a client writes does not move a bar that shows a measurement.
    iface->valueInterface()->setCurrentValue(7);
    EXPECT_EQ(bar->value(), 42);
}

TEST_F(AccessibilityTest, TheMemoryFigureReadsAsTheLineShowsIt) {
    TForm1 &window = form();
    window.Label5->setText(QStringLiteral("загружена на 13 %"));
    QAccessibleInterface *figure = describe(window.Label5);
    EXPECT_EQ(figure->text(QAccessible::Value), QStringLiteral("загружена на 13 %"));
    ASSERT_NE(figure->textInterface(), nullptr);
    EXPECT_EQ(figure->textInterface()->text(0, figure->textInterface()->characterCount()),
              QStringLiteral("загружена на 13 %"));
    EXPECT_EQ(figure->actionInterface(), nullptr);
}

TEST_F(AccessibilityTest, ARadioButtonOffersToBeCheckedOnlyWhileItIsNot) {
    TForm1 &window = form();
    ASSERT_TRUE(window.RadioButton2->isChecked());
    QAccessibleInterface *first = describe(window.RadioButton1);
    QAccessibleInterface *second = describe(window.RadioButton2);
    EXPECT_TRUE(second->state().checked);
    EXPECT_FALSE(second->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    ASSERT_TRUE(first->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::toggleAction()));
    first->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(window.RadioButton1->isChecked());
    EXPECT_EQ(ThirdLineMode, 1);
    EXPECT_TRUE(first->state().checked);
}

// Descriptions go with their widgets: a widget made later where one stood (the allocator hands
// the same memory back at once) is not taken for it, and the line-3 group, which has no widget of
// its own, goes with its caption.
TEST_F(AccessibilityTest, DescriptionsGoWithTheirWidgets) {
    TForm1 &window = form();
    const QAccessible::Id group = QAccessible::uniqueId(describe(window.RadioButton1)->parent());
    ASSERT_NE(QAccessible::accessibleInterface(group), nullptr);
    m_form.reset();
    EXPECT_EQ(QAccessible::accessibleInterface(group), nullptr);

    auto *toggle = new QPushButton;
    accessibility::describeToggle(toggle, [] { return true; });
    const void *where = toggle;
    delete toggle;
    auto *plain = new QPushButton;
    if (static_cast<const void *>(plain) != where) {
        delete plain;
        GTEST_SKIP() << "the allocator gave the new button other memory";
    }
    EXPECT_FALSE(describe(plain)->state().expandable);
    delete plain;
}

} // namespace
