#include "desktop/downloads/shareprogressfrm.h"

#include "desktop/dialogs/qvutils.h"
#include "sharing/sharemanager.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // file names are the user's, shown as they are
    return label;
}

} // namespace

TShareProgressFrm::TShareProgressFrm(TShareRun* run, QWidget* parent) : QDialog(parent), run_(run) {
    setObjectName("ShareProgressFrm");
    setWindowTitle(tr("Sharing"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    labelSharing_ = MakeLabel(this, "labelSharing", tr("Applying ..."));
    QFont heading = labelSharing_->font();
    heading.setBold(true);
    labelSharing_->setFont(heading);
    labelFile_ = MakeLabel(this, "labelFile", tr("Sharing ..."));
    labelFile_->setMinimumWidth(fontMetrics().averageCharWidth() * 40);
    labelCount_ = MakeLabel(this, "labelCount", QString());
    labelCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    animateProgress_ = new QProgressBar(this);
    animateProgress_->setObjectName("animateProgress");
    animateProgress_->setRange(0, 0); // busy: runs without end while the run goes
    animateProgress_->setTextVisible(false);

    panelErrors_ = new QWidget(this);
    panelErrors_->setObjectName("panelErrors");
    auto* errors = new QVBoxLayout(panelErrors_);
    errors->setContentsMargins(0, 0, 0, 0);
    lblErrors_ = MakeLabel(panelErrors_, "lblErrors", tr("The following files were not shared:"));
    memoErrorsList_ = new QPlainTextEdit(panelErrors_);
    memoErrorsList_->setObjectName("memoErrorsList");
    memoErrorsList_->setReadOnly(true);
    memoErrorsList_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    errors->addWidget(lblErrors_);
    errors->addWidget(memoErrorsList_);
    panelErrors_->hide();

    auto* buttons = new QDialogButtonBox(this);
    btnStop_ = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    btnStop_->setObjectName("btnStop");
    connect(btnStop_, &QPushButton::clicked, this, [this] {
        if (run_ != nullptr)
            run_->Stop();
    });

    layout->addWidget(labelSharing_);
    layout->addWidget(labelFile_);
    layout->addWidget(labelCount_);
    layout->addWidget(animateProgress_);
    layout->addWidget(panelErrors_, 1);
    layout->addWidget(buttons);
    if (run_ != nullptr) {
        run_->View = this;
        labelCount_->setText(QString::fromStdString(run_->CountText()));
    }
}

TShareProgressFrm::~TShareProgressFrm() = default;

void TShareProgressFrm::ShowPath(const std::string& text) {
    fullPath_ = QString::fromStdString(text);
    labelFile_->setText(
        fontMetrics().elidedText(fullPath_, Qt::ElideMiddle, std::max(40, labelFile_->width())));
    labelFile_->setToolTip(fullPath_);
}

void TShareProgressFrm::ShowCount(const std::string& text) {
    labelCount_->setText(QString::fromStdString(text));
}

void TShareProgressFrm::ShowHeading(const std::string& text) {
    labelSharing_->setText(tr(text.c_str()));
}

void TShareProgressFrm::ShowErrors(const std::string& heading, const std::vector<std::string>& lines) {
    QString text;
    for (const std::string& line : lines) {
        // The error lines break with CR LF (or LF CR): shown as lines of the memo.
        QString shown = QString::fromStdString(line);
        shown.replace("\r\n", "\n").replace("\n\r", "\n");
        text += shown + "\n";
    }
    memoErrorsList_->setPlainText(text);
    labelSharing_->setText(QString::fromStdString(heading));
    btnStop_->setText(tr("Close"));
    animateProgress_->setRange(0, 1);
    animateProgress_->setValue(1);
    panelErrors_->show();
    resize(width(), std::max(height(), 478));
    if (const QScreen* screen =
            this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
}

void TShareProgressFrm::CloseWindow() {
    if (run_ != nullptr)
        run_->View = nullptr;
    run_ = nullptr;
    hide();
    deleteLater();
}

void TShareProgressFrm::closeEvent(QCloseEvent* event) {
    // The run decides: closing is allowed once it may close (it then calls CloseWindow).
    if (run_ != nullptr && !run_->RequestClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TShareProgressFrm::reject() {
    // Escape closes only as the title-bar button does.
    close();
}

void InstallShareProgressWindows(TShareManager& manager, bool aboveModal) {
    manager.OnRunCreated = [aboveModal](TShareRun* run) {
        auto* window = new TShareProgressFrm(run);
        if (aboveModal)
            window->setWindowModality(Qt::ApplicationModal);
        window->show();
    };
    manager.OnMessage = [](const std::string& text) {
        ShowInfoMessage(QObject::tr(text.c_str()).toStdString());
    };
}
