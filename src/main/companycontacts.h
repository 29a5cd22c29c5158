#pragma once
// The footer: who makes the program and how to reach them. Addresses are
// settings (environment variables), so a distributor can point them at its
// own support without rebuilding.

#include <QWidget>

class QPushButton;

class CompanyContacts : public QWidget
{
    Q_OBJECT
public:
    explicit CompanyContacts(QWidget *pParent = nullptr);

    // TARNWICK_WEBSITE, or the project's site.
    static QString mfWebsiteAddress();
    // TARNWICK_SUPPORT_EMAIL, TARNWICK_SUPPORT_PHONE, TARNWICK_SUPPORT_CHAT;
    // a button whose setting is empty is not shown.
    static QString mfSupportEmail();
    static QString mfSupportPhone();
    static QString mfSupportChat();

public slots:
    void mfslVisitWebsite();

private:
    QPushButton *mfNewButton(const QString &qsName, const QString &qsImage, int i32Width, int i32Height);
};
