#pragma once
// The language of the interface. Chinese is the language the texts are
// written in; it is used for Chinese locales and for the C/POSIX locale
// (a machine that says nothing), together with Qt's own Chinese texts for
// its file and message dialogs. Every other language gets English.
// TARNWICK_LANG=zh or en overrides the locale.

#include <QString>
#include <functional>

class QCoreApplication;

class CUiLanguage
{
public:
    enum ELanguage
    {
        Chinese,
        English
    };

    // The language for an environment; pGetEnv answers a variable's value.
    // An unknown TARNWICK_LANG is ignored, and pWarning says so.
    static ELanguage mfChoose(const std::function<QString(const char *)> &pGetEnv, QString *pWarning);

    // Chooses from the process environment and installs the translations
    // into the application, the English one from qsTranslationsDir; one
    // that is missing or cannot be read leaves the texts as they are written
    // (Chinese), with a warning. Returns the language the interface speaks.
    static ELanguage mfInstall(QCoreApplication *pApplication, const QString &qsTranslationsDir);

    // The language mfInstall chose last (Chinese before it ran).
    static ELanguage mfCurrent();

    // A skin picture with words drawn into it, in the interface's language:
    // "x_en.png" beside "x.png" holds the English words.
    static QString mfPicture(const QString &qsChinesePicture);
};
