#include "desktop/controls/qvbsskintabs.h"

#include <QTabBar>
#include <QToolButton>

TQVbsSkinPageControl::TQVbsSkinPageControl(QWidget* parent) : QTabWidget(parent) {}

void TQVbsSkinPageControl::HideTabScroller() {
    QTabBar* bar = tabBar();
    if (!bar->usesScrollButtons())
        return;
    bar->setUsesScrollButtons(false);
    // The tab bar's arrows are its tool-button children; any already shown go now.
    for (QToolButton* arrow : bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        arrow->hide();
}
