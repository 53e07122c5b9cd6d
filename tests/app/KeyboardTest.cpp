// SPDX-License-Identifier: MIT
// The keyboard in the settings panel: the line-3 group is one Tab stop, the checked button, and
// the arrow keys move inside it.
#include "SampledWindowTest.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace {

class KeyboardTest : public SampledWindowTest {
protected:
    // A window on show and active, its panel open, over settings that check line-3 button
    // showmem selects; the port is nothing that opens.
    TForm1 &openPanel(int showmem) {
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=/nonexistent/kvelta-keys\nshowmem=" << showmem << "\n";
        TForm1 &form = createForm();
        form.Timer1->stop();
        closeBoxes();
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        form.Button1Click(form.Button1);
        form.Panel1->move(0, 0);
        return form;
    }
};

struct TabCase {
    const char *name;
    int showmem; // which button the settings check
    const char *landsOn;
};

void PrintTo(const TabCase &c, std::ostream *out) {
    *out << c.name;
}

class TabIntoTheGroup : public KeyboardTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabIntoTheGroup, LandsOnTheCheckedButtonAndLeavesWithTheNextTab) {
    const TabCase &c = GetParam();
    TForm1 &window = openPanel(c.showmem);
    // From the control before the group.
    window.CheckBox1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.CheckBox1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.landsOn));
    // Tab leaves the group: the other button is no stop of its own.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_FALSE(qobject_cast<QRadioButton *>(QApplication::focusWidget()))
        << QApplication::focusWidget()->objectName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Panel, TabIntoTheGroup,
                         ::testing::Values(TabCase{"MemoryChecked", 0, "RadioButton2"},
                                           TabCase{"ProcessorChecked", 1, "RadioButton1"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, ArrowsMoveInsideTheGroupAndCheckWhatTheyReach) {
    TForm1 &window = openPanel(0);
    window.RadioButton2->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.RadioButton2, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), window.RadioButton1);
    EXPECT_TRUE(window.RadioButton1->isChecked());
    EXPECT_EQ(ThirdLineMode, 1);
    // Tab into the group again lands on the button the arrow checked.
    window.CheckBox1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.CheckBox1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.RadioButton1);
}

} // namespace
