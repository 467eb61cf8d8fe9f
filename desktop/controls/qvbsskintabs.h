#pragma once

#include <QTabWidget>

// The skinned page control whose tab-scroll arrows can be hidden.
class TQVbsSkinPageControl : public QTabWidget {
  public:
    explicit TQVbsSkinPageControl(QWidget* parent = nullptr);

    // Hides the tab-scroll arrows when the page control has them.
    void HideTabScroller();
};
