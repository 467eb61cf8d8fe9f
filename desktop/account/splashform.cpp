/*
 * Shows the program's name and version, either as the start-up splash or as an about box, and
 * keeps the installed version and folder in the registry. As a splash, the window runs a timer
 * whose Tick sets FReady, while SetStatus shows progress texts. In about mode no timer runs and a
 * click closes it; ShowAbout embeds such a window in a modal dialog. The version shown is the
 * stored one, or the program's own when none is stored.
 */
#include "desktop/account/splashform.h"

#include "common/base/debuglog.h"
#include "common/base/instance.h"
#include "common/base/programversion.h"
#include "common/settings/tools.h"
#include "platform/pump.h"
#include "platform/registry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char kQuorvelKey[] = "Software\\Quorvel";
const char kHarbrookKey[] = "Software\\Quorvel\\Harbrook";

// A missing value, one of another type and an empty text all count as no version, so callers have
// a single case to handle.
std::optional<std::string> StoredVersion() {
    auto value = platform::Registry::ReadValue(platform::Hive::LocalMachine, kHarbrookKey, "Version");
    if (!value || value->type != platform::RegType::String || value->text.empty())
        return std::nullopt;
    return value->text;
}

// The numbers of a dotted version ("1.02" -> 1, 2); what is not a number counts as 0.
std::vector<long> VersionParts(const std::string& version) {
    std::vector<long> parts;
    std::size_t start = 0;
    // "<=" lets an empty text or one ending in a dot yield a last part of 0, which the trimming
    // below removes.
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string::npos)
            end = version.size();
        long part = 0;
        // The limit is tested before each multiplication, so a part cannot exceed 999999999 and
        // fits even a 32-bit long; further digits are ignored.
        for (std::size_t i = start; i < end && version[i] >= '0' && version[i] <= '9' && part < 100000000;
             ++i)
            part = part * 10 + (version[i] - '0');
        parts.push_back(part);
        start = end + 1;
    }
    // Without trailing zeros "1.2" and "1.2.0" both become 1, 2 and compare as equal.
    while (!parts.empty() && parts.back() == 0)
        parts.pop_back();
    return parts;
}

} // namespace

QString TSplashFrm::InstalledVersion() {
    return QString::fromStdString(StoredVersion().value_or(kProgramVersion));
}

bool TSplashFrm::WriteInstalledVersion() {
    const std::optional<std::string> stored = StoredVersion();
    // Vectors compare part by part as numbers, so "1.9" is older than "1.10", which a text
    // comparison would get wrong. An equal or newer stored version is left alone.
    if (stored && !(VersionParts(*stored) < VersionParts(kProgramVersion)))
        return false;
    platform::Registry::CreateKey(platform::Hive::LocalMachine, kHarbrookKey);
    platform::Registry::WriteString(platform::Hive::LocalMachine, kHarbrookKey, "Version", kProgramVersion);
    return true;
}

void TSplashFrm::WriteInstalled() {
    // Also called before the application object exists: the folder comes from the kernel.
    std::error_code error;
    std::string folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    // The empty test comes first because back() on an empty string is undefined. A program in
    // "/opt/app" is stored as "/opt/app/".
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    platform::Registry::CreateKey(platform::Hive::CurrentUser, kQuorvelKey);
    platform::Registry::WriteString(platform::Hive::CurrentUser, kQuorvelKey, "Installed", folder);
}

TSplashFrm::TSplashFrm(QWidget* parent, bool aboutMode, int minimumShowMs)
    : QWidget(parent,
              aboutMode ? Qt::Dialog | Qt::FramelessWindowHint : Qt::SplashScreen | Qt::FramelessWindowHint),
      FAboutMode(aboutMode) {
    setObjectName("SplashFrm");
    setWindowTitle(tr("Splash Screen"));
    // Closing only hides the window; destroying it is left to its owner.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Quorvel"), this);
    title->setObjectName("labelTitle");
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    lblQVVersion = new QLabel(this);
    lblQVVersion->setObjectName("lblQVVersion");
    lblQVVersion->setAlignment(Qt::AlignCenter);
    lblInfo = new QLabel(tr("Initializing..."), this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblInfo->setVisible(false);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(lblQVVersion);
    layout->addStretch(1);
    layout->addWidget(lblInfo);
    QPalette onHighlight = palette();
    onHighlight.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    for (QLabel* label : {title, lblQVVersion, lblInfo})
        label->setPalette(onHighlight);

    // The size follows the font but has a floor: a line height of 20 gives a height of 200, while
    // 16 would give 160 and is raised to 169.
    const QFontMetrics metrics(font());
    setFixedSize(std::max(300, metrics.horizontalAdvance(QString(40, 'M'))),
                 std::max(169, metrics.height() * 10));

    // The version as installed, kept where the other windows read it.
    FVersion = InstalledVersion();
    // A failure to store the version is logged and the window still opens.
    try {
        Tools::WriteEncodedIniString("SETTINGS", "QVVersion", FVersion.toStdString());
    } catch (const std::exception& e) {
        LogException("TSplashFrm.FormCreate", e);
    }
    lblQVVersion->setText(FVersion);
    // The version can come from the registry, so it is shown literally, not read as rich text.
    lblQVVersion->setTextFormat(Qt::PlainText);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(minimumShowMs);
    connect(Timer1, &QTimer::timeout, this, &TSplashFrm::Tick);
    if (!FAboutMode) {
        // When another instance is found the timer stays off, so Tick does not run and does not
        // set FReady.
        FAnotherInstance = SemaphoreExists(kInstanceName);
        if (!FAnotherInstance)
            Timer1->start();
        // Relies on the fixed size set above. On a free area of 1920 x 1080 a 300 x 169 window
        // goes to 959 - 149 = 810 and 539 - 84 = 455.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
}

TSplashFrm::~TSplashFrm() = default;

void TSplashFrm::Tick() {
    // Once the application is quitting, the wait for the splash must not hold the start any more;
    // the start-up's wait also looks at the quit flag itself.
    if (!QCoreApplication::closingDown())
        FReady = true;
}

void TSplashFrm::SetStatus(const QString& text) {
    lblInfo->setText(text);
    lblInfo->setVisible(true);
    // Painted at once, because start-up work may keep the event loop from doing it soon.
    lblInfo->repaint();
    platform::PumpMessages();
}

void TSplashFrm::ShowStatusLine(bool visible) {
    lblInfo->setVisible(visible);
}

void TSplashFrm::mousePressEvent(QMouseEvent* event) {
    if (FAboutMode && event->button() == Qt::LeftButton)
        close();
    QWidget::mousePressEvent(event);
}

void TSplashFrm::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, palette().color(QPalette::Highlight));
    gradient.setColorAt(1, palette().color(QPalette::Highlight).darker(160));
    painter.fillRect(rect(), gradient);
    QWidget::paintEvent(event);
}

void TSplashFrm::ShowAbout(QWidget* parent) {
    QDialog box(parent, Qt::Dialog | Qt::FramelessWindowHint);
    box.setObjectName("AboutBox");
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splash = new TSplashFrm(&box, true);
    // The constructor's Qt::Dialog flag would keep it a separate window despite its parent; as a
    // plain widget it can sit in the layout.
    splash->setWindowFlags(Qt::Widget);
    layout->addWidget(splash);
    // A click on the picture closes the box.
    class TCloser : public QObject {
      public:
        explicit TCloser(QDialog* box) : QObject(box), box_(box) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress)
                box_->accept();
            // The press is not swallowed, so the splash still receives it after the box has been
            // accepted.
            return false;
        }

      private:
        QDialog* box_;
    };
    // The box owns the filter and the splash, so both are destroyed with it when this function
    // returns.
    splash->installEventFilter(new TCloser(&box));
    box.exec();
}
