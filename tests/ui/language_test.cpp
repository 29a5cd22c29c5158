// The interface language: chosen from the environment, and Qt's own dialog
// texts in Chinese when the interface is Chinese.
#include "Wizard/uilanguage.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace
{
// \p{Han} matches any Han-script character, so the tests check for Chinese text, not for exact
// translations.
bool hasChinese(const QString &qsText)
{
    static const QRegularExpression s_reHan(QStringLiteral("\\p{Han}"));
    return qsText.contains(s_reHan);
}

// The map stands in for the environment; a name that is not in it reads as an empty QString, as if
// unset.
CUiLanguage::ELanguage choose(const QMap<QString, QString> &mapEnv, QString *pWarning = nullptr)
{
    return CUiLanguage::mfChoose([&](const char *pName) { return mapEnv.value(QString::fromLatin1(pName)); }, pWarning);
}
} // namespace

TEST(UiLanguage, ChosenFromTheEnvironment)
{
    using L = CUiLanguage;
    struct SCase
    {
        QMap<QString, QString> mapEnv;
        CUiLanguage::ELanguage eExpected;
    };
    // The cases show the order: TARNWICK_LANG, trimmed and case-insensitive, decides first; then
    // the first entry of LANGUAGE unless the locale is C; then LC_ALL, LC_MESSAGES, LANG. Nothing
    // set, C, POSIX or any zh locale gives Chinese, and any other locale gives English.
    const QList<SCase> qlCases = {
        {{}, L::Chinese}, // nothing set: as today
        {{{"LANG", "C"}}, L::Chinese},
        {{{"LANG", "C.UTF-8"}}, L::Chinese},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, L::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}}, L::Chinese},
        {{{"LANG", "zh_TW.UTF-8"}}, L::Chinese},
        {{{"LANG", "en_US.UTF-8"}}, L::English},
        {{{"LANG", "de_DE.UTF-8"}}, L::English},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, L::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, L::English},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, L::Chinese},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "en:zh"}}, L::English},
        {{{"LANG", "C"}, {"LANGUAGE", "en"}}, L::Chinese}, // GNU ignores LANGUAGE under C
        {{{"LANG", "zh_CN.UTF-8"}, {"TARNWICK_LANG", "en"}}, L::English},
        {{{"LANG", "en_US.UTF-8"}, {"TARNWICK_LANG", "zh"}}, L::Chinese},
        {{{"LANG", "en_US.UTF-8"}, {"TARNWICK_LANG", " ZH "}}, L::Chinese},
    };
    for (const SCase &c : qlCases) {
        QString qsWarning;
        EXPECT_EQ(choose(c.mapEnv, &qsWarning), c.eExpected)
            << qPrintable(QStringList(c.mapEnv.keys()).join(' ') + " = " + QStringList(c.mapEnv.values()).join(' '));
        // None of these cases produces a warning.
        EXPECT_TRUE(qsWarning.isEmpty()) << qPrintable(qsWarning);
    }

    // An unknown value is ignored with a warning that names it.
    QString qsWarning;
    // An unknown TARNWICK_LANG is skipped and the rest of the environment decides: English from
    // LANG here, and the Chinese default when nothing else is set.
    EXPECT_EQ(choose({{"LANG", "en_US.UTF-8"}, {"TARNWICK_LANG", "klingon"}}, &qsWarning), L::English);
    EXPECT_TRUE(qsWarning.contains("klingon")) << qPrintable(qsWarning);
    qsWarning.clear();
    EXPECT_EQ(choose({{"TARNWICK_LANG", "fr"}}, &qsWarning), L::Chinese);
    EXPECT_TRUE(qsWarning.contains("fr")) << qPrintable(qsWarning);
}

TEST(UiLanguage, QtDialogsSpeakChineseInTheChineseInterface)
{
    // The variable is set only around mfInstall and unset right after, so it does not leak into
    // later tests.
    qputenv("TARNWICK_LANG", "zh");
    ASSERT_EQ(CUiLanguage::mfInstall(qApp, QString()), CUiLanguage::Chinese);
    qunsetenv("TARNWICK_LANG");

    QMessageBox box(QMessageBox::Question, QStringLiteral("提示 "), QStringLiteral("确定要退出吗？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Each standard button's text must contain a Han character.
    for (QMessageBox::StandardButton eButton : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        const QString qsText = box.button(eButton)->text();
        EXPECT_TRUE(hasChinese(qsText)) << qPrintable(qsText);
    }

    // Qt's own file dialog, as the pages show it on a desktop without a
    // native one.
    QFileDialog dialog(nullptr, QStringLiteral("选择文件"));
    // Forces Qt's widget-based dialog, whose child widgets the test then finds by object name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto *pLookIn = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    ASSERT_NE(pLookIn, nullptr);
    EXPECT_TRUE(hasChinese(pLookIn->text())) << qPrintable(pLookIn->text());
    auto *pButtons = dialog.findChild<QDialogButtonBox *>();
    ASSERT_NE(pButtons, nullptr);
    // Every button of the dialog's button box must show Chinese text.
    for (QAbstractButton *pButton : pButtons->buttons())
        EXPECT_TRUE(hasChinese(pButton->text())) << qPrintable(pButton->text());
}
