/*
 * Builds a one-row contact strip: logo and name on the left, then, pushed right by a stretch,
 * phone, email and chat buttons, a separator, a website button and the website's host name. Each
 * contact value comes from an environment variable, read again on every call, and only the website
 * and email have built-in defaults. The phone and chat buttons are hidden while their variables
 * are unset. Each button draws rest, hover and pressed pictures from the resource prefix, and a
 * click hands its address to CUiPrompt::mfOpenUrl.
 */
#include "main/companycontacts.h"
#include "Wizard/cuiprompt.h"
#include "Wizard/uilanguage.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace
{
// Spaces around the value are dropped, so a variable holding only blanks counts as unset and the
// default is used; with an empty default, as for the phone, that button then stays hidden.
QString setting(const char *pName, const QString &qsDefault)
{
    const QString qsValue = qEnvironmentVariable(pName).trimmed();
    return qsValue.isEmpty() ? qsDefault : qsValue;
}

// Ends in a slash so that an image name is appended directly: the separator's picture is this
// prefix followed by separator.png.
const QString g_qsImages = QStringLiteral(":/company_contacts_images/images/");
} // namespace

QString CompanyContacts::mfWebsiteAddress()
{
    return setting("TARNWICK_WEBSITE", QStringLiteral("https://tarnwick.example.org/"));
}

QString CompanyContacts::mfSupportEmail()
{
    return setting("TARNWICK_SUPPORT_EMAIL", QStringLiteral("support@tarnwick.example.org"));
}

QString CompanyContacts::mfSupportPhone()
{
    return setting("TARNWICK_SUPPORT_PHONE", QString());
}

QString CompanyContacts::mfSupportChat()
{
    return setting("TARNWICK_SUPPORT_CHAT", QString());
}

CompanyContacts::CompanyContacts(QWidget *pParent)
    : QWidget(pParent)
{
    setObjectName(QStringLiteral("CompanyContacts"));
    // Without this attribute a plain QWidget subclass paints no style-sheet background, so the
    // border-image set below would not show.
    setAttribute(Qt::WA_StyledBackground);
    // The object-name selector keeps the background on this widget alone, while the QLabel rule
    // reaches every label inside, including the host name.
    setStyleSheet(QStringLiteral("QWidget#CompanyContacts{border-image:url(%1background.png);}"
                                 "QLabel{color:rgb(167, 193, 230);font:12px \"微软雅黑\";}")
                      .arg(g_qsImages));
    auto *pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(10, 4, 10, 4);
    pLayout->setSpacing(8);

    QPushButton *pLogo = mfNewButton(QStringLiteral("ContactLogo"), QStringLiteral("logo"), 32, 32);
    // The name is drawn into its picture: the English one is wider.
    const bool bEnglish = CUiLanguage::mfCurrent() == CUiLanguage::English;
    QPushButton *pName =
        mfNewButton(QStringLiteral("ContactName"), bEnglish ? QStringLiteral("name_en") : QStringLiteral("name"),
                    bEnglish ? 190 : 132, 28);
    pLayout->addWidget(pLogo);
    pLayout->addWidget(pName);
    pLayout->addStretch(1);

    QPushButton *pPhone = mfNewButton(QStringLiteral("ContactPhone"), QStringLiteral("phone"), 28, 28);
    QPushButton *pEmail = mfNewButton(QStringLiteral("ContactEmail"), QStringLiteral("email"), 28, 28);
    QPushButton *pWeb = mfNewButton(QStringLiteral("ContactWebsite"), QStringLiteral("website"), 28, 28);
    QPushButton *pChat = mfNewButton(QStringLiteral("ContactChat"), QStringLiteral("chat"), 28, 28);
    auto *pSeparator = new QLabel(this);
    pSeparator->setObjectName(QStringLiteral("ContactSeparator"));
    pSeparator->setFixedSize(2, 24);
    pSeparator->setStyleSheet(QStringLiteral("border-image:url(%1separator.png);").arg(g_qsImages));
    // Only the host part of the address is shown, so the scheme and path are left out of the
    // label.
    auto *pAddress = new QLabel(QUrl(mfWebsiteAddress()).host(), this);
    pAddress->setObjectName(QStringLiteral("ContactAddress"));

    pLayout->addWidget(pPhone);
    pLayout->addWidget(pEmail);
    pLayout->addWidget(pChat);
    pLayout->addWidget(pSeparator);
    pLayout->addWidget(pWeb);
    pLayout->addWidget(pAddress);

    const QString qsPhone = mfSupportPhone();
    pPhone->setVisible(!qsPhone.isEmpty());
    pPhone->setToolTip(tr("电话：%1").arg(qsPhone));
    const QString qsEmail = mfSupportEmail();
    pEmail->setToolTip(tr("邮箱：%1").arg(qsEmail));
    pChat->setVisible(!mfSupportChat().isEmpty());
    pChat->setToolTip(tr("在线咨询"));
    pWeb->setToolTip(tr("访问官网：%1").arg(mfWebsiteAddress()));
    pLogo->setToolTip(mfWebsiteAddress());
    pName->setToolTip(mfWebsiteAddress());

    connect(pLogo, &QPushButton::clicked, this, &CompanyContacts::mfslVisitWebsite);
    connect(pName, &QPushButton::clicked, this, &CompanyContacts::mfslVisitWebsite);
    connect(pWeb, &QPushButton::clicked, this, &CompanyContacts::mfslVisitWebsite);
    // Unlike phone and chat, the email button is never hidden; the address is passed once as a
    // mailto: URL and once as plain text.
    connect(pEmail, &QPushButton::clicked, this, [this] {
        CUiPrompt::mfOpenUrl(this, QUrl(QStringLiteral("mailto:") + mfSupportEmail()), mfSupportEmail());
    });
    connect(pChat, &QPushButton::clicked, this,
            [this] { CUiPrompt::mfOpenUrl(this, QUrl(mfSupportChat()), mfSupportChat()); });
}

// Each image name yields three files: "phone" gives phone.png, phone_hover.png and
// phone_active.png. The button is parented to this widget, which owns it, but the caller still has
// to place it in the layout.
QPushButton *CompanyContacts::mfNewButton(const QString &qsName, const QString &qsImage, int i32Width, int i32Height)
{
    auto *pButton = new QPushButton(this);
    pButton->setObjectName(qsName);
    pButton->setFlat(true);
    pButton->setCursor(Qt::PointingHandCursor);
    pButton->setFixedSize(i32Width, i32Height);
    pButton->setStyleSheet(QStringLiteral("QPushButton{border-image:url(%1%2.png);border:none;}"
                                          "QPushButton:hover{border-image:url(%1%2_hover.png);}"
                                          "QPushButton:pressed{border-image:url(%1%2_active.png);}")
                               .arg(g_qsImages, qsImage));
    return pButton;
}

// Shared by the logo, name and website buttons.
void CompanyContacts::mfslVisitWebsite()
{
    CUiPrompt::mfOpenUrl(this, QUrl(mfWebsiteAddress()), mfWebsiteAddress());
}
