// SPDX-License-Identifier: MIT
#pragma once

// The window fixture without the pseudo-terminal's helpers: what a test of the window on any
// platform shares.

#include "Main.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// Boxes the error guard has put up, top-level and visible.
inline QList<QMessageBox *> visibleBoxes() {
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

inline void closeBoxes() {
    for (QMessageBox *box : visibleBoxes())
        box->close();
    QApplication::processEvents();
}

// A window created over a settings directory of its own, its module state reset first.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        SetSettingsDirectoryForTests(m_dir.path());
        SettingsPanelOpen = 0;
        PanelLeft = 0;
        ThirdLineMode = 0;
        PortName.clear();
        ShowMainForm = true;
    }
    void TearDown() override {
        m_form.reset();
        closeBoxes();
        SetSettingsDirectoryForTests(QString());
    }
    TForm1 &createForm() {
        m_form = std::make_unique<TForm1>();
        Form1 = m_form.get();
        return *m_form;
    }
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("save.ini")); }

    QTemporaryDir m_dir;
    std::unique_ptr<TForm1> m_form;
};

// Readable failures for Qt's strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *out) {
    *out << '"' << bytes.toStdString() << '"';
}
QT_END_NAMESPACE
