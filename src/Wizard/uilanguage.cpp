/*
 * Chooses the interface language from environment variables and installs the matching Qt
 * translators. It stores the choice in a file-level variable that mfCurrent and mfPicture read,
 * and until mfInstall runs that variable says Chinese. mfChoose takes the variable lookup as a
 * function, so any environment can drive it. mfInstall feeds it the process environment and falls
 * back to Chinese when the English translation cannot be loaded.
 */
#include "Wizard/uilanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtGlobal>

namespace
{
CUiLanguage::ELanguage g_eCurrent = CUiLanguage::Chinese;

bool isChineseOrUnset(const QString &qsLocale)
{
    // Drops the codeset and the modifier: "zh_CN.UTF-8" becomes "zh_CN", and "de_DE@euro" becomes
    // "de_DE".
    const QString qsName = qsLocale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    return qsName.isEmpty() || qsName == QLatin1String("C") || qsName == QLatin1String("POSIX")
           || qsName.startsWith(QLatin1String("zh"));
}
} // namespace

CUiLanguage::ELanguage CUiLanguage::mfChoose(const std::function<QString(const char *)> &pGetEnv, QString *pWarning)
{
    // Trimmed and lowercased, so " EN " also selects English.
    const QString qsChosen = pGetEnv("TARNWICK_LANG").trimmed().toLower();
    if (qsChosen == QLatin1String("zh"))
        return Chinese;
    if (qsChosen == QLatin1String("en"))
        return English;
    // An unknown value is not fatal; the choice goes on to the locale.
    if (!qsChosen.isEmpty() && pWarning)
        *pWarning =
            QStringLiteral("TARNWICK_LANG=%1 is neither zh nor en and is ignored").arg(pGetEnv("TARNWICK_LANG"));

    // The locale of messages, as the C library takes it.
    QString qsLocale;
    // The first non-empty one wins, in the C library's order of precedence.
    for (const char *pName : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        qsLocale = pGetEnv(pName);
        if (!qsLocale.isEmpty())
            break;
    }
    // True only for an empty, C or POSIX locale. Example: LANG unset and LANGUAGE=en still gives
    // Chinese.
    if (isChineseOrUnset(qsLocale) && !qsLocale.startsWith(QLatin1String("zh")))
        return Chinese; // C/POSIX: GNU's LANGUAGE list does not apply
    // GNU's priority list (LANGUAGE=zh_CN:en) goes first where it applies.
    const QString qsFirst = pGetEnv("LANGUAGE").section(QLatin1Char(':'), 0, 0);
    // Example: LANG=de_DE.UTF-8 with LANGUAGE=zh_CN:en gives Chinese; without LANGUAGE it reaches
    // the last line and gives English.
    if (!qsFirst.isEmpty())
        return qsFirst.startsWith(QLatin1String("zh")) ? Chinese : English;
    return isChineseOrUnset(qsLocale) ? Chinese : English;
}

CUiLanguage::ELanguage CUiLanguage::mfCurrent()
{
    return g_eCurrent;
}

QString CUiLanguage::mfPicture(const QString &qsChinesePicture)
{
    // Only in English, and only for names ending in ".png": "skin/a.png" becomes "skin/a_en.png".
    if (g_eCurrent != English || !qsChinesePicture.endsWith(QLatin1String(".png")))
        return qsChinesePicture;
    return qsChinesePicture.chopped(4) + QStringLiteral("_en.png");
}

CUiLanguage::ELanguage CUiLanguage::mfInstall(QCoreApplication *pApplication, const QString &qsTranslationsDir)
{
    QString qsWarning;
    ELanguage eLanguage = mfChoose([](const char *pName) { return qEnvironmentVariable(pName); }, &qsWarning);
    if (!qsWarning.isEmpty())
        qWarning("%s", qPrintable(qsWarning));

    if (eLanguage == English) {
        // Parented to the application, which then owns it once installed; a rejected one is
        // deleted below.
        auto *pEnglish = new QTranslator(pApplication);
        // load() refuses a file that is not a compiled translation.
        if (pEnglish->load(QStringLiteral("tarnwick_en"), qsTranslationsDir) && !pEnglish->isEmpty()) {
            pApplication->installTranslator(pEnglish);
        } else {
            qWarning("The English translation (tarnwick_en.qm in %s) is missing or damaged; the interface stays "
                     "in Chinese",
                     qPrintable(qsTranslationsDir));
            delete pEnglish;
            // This must come before the next block, which then installs Qt's Chinese texts for the
            // fallback too.
            eLanguage = Chinese;
        }
    }

    if (eLanguage == Chinese) {
        // Qt's own texts ("Cancel", "Look in:") in Chinese; Debian ships them
        // in qttranslations5-l10n.
        auto *pQt = new QTranslator(pApplication);
        if (pQt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            pApplication->installTranslator(pQt);
        else
            qWarning("Qt's Chinese translation (qtbase_zh_CN.qm) was not found; its dialogs stay in English");
    }
    // Recorded only after any fallback, so mfCurrent reports the language actually shown.
    g_eCurrent = eLanguage;
    return eLanguage;
}
