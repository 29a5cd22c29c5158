#include "main/appearance.h"

#include <QFont>

// Resource initialisers live at global scope by Qt's rules.
static void initResources()
{
    Q_INIT_RESOURCE(tarnwick);
    Q_INIT_RESOURCE(company_contacts);
}

void tarnwickInstallAppearance()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    initResources();
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"));
}
