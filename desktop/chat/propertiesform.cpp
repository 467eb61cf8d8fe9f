/*
 * Shows what is known about a file or folder that lies on a friend's computer. The constructor
 * builds the whole window with placeholder values, and ShowItemProperties then overwrites those
 * for which the alt lines, the path or this computer's own tables give an answer. The item itself
 * is never opened: icon, type and program are worked out from its name alone. The free functions
 * at the top turn paths and byte counts into short texts and do not depend on the window.
 */
#include "desktop/chat/propertiesform.h"

#include "common/base/textutils.h"
#include "desktop/downloads/newsystemimages.h"
#include "sharing/openwithprogram.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

constexpr const char* kUnknown = "Unknown";
constexpr const char* kFileFolder = "file folder";

// The last part of a path written with either separator (the friend's computer may use "\").
std::string NameOfPath(const std::string& path) {
    // A path without a separator is taken whole, and one that ends in a separator gives an empty
    // name.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ExtensionOf(const std::string& name) {
    // The dot is part of the result and the last one counts: "a.tar.gz" gives ".gz", while a name
    // without a dot gives an empty text.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

QLabel* ValueLabel(QWidget* parent, const char* name) {
    // A friend's texts are shown as they stand, never as markup.
    auto* label = new QLabel(QObject::tr(kUnknown), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFrame* Line(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

std::string ShortenLocation(const std::string& text) {
    // Bytes are counted first because it is cheap: UTF-8 never has fewer bytes than QString has
    // units, so 40 bytes or fewer always fit. Longer texts are counted again after conversion,
    // since accented letters take several bytes.
    if (text.size() <= 40)
        return text;
    // Cut on character boundaries of the UTF-8 text.
    const QString wide = QString::fromStdString(text);
    if (wide.size() <= 40)
        return text;
    return (wide.left(19) + QStringLiteral("...") + wide.right(19)).toStdString();
}

std::string ItemSizeText(const std::string& count) {
    // Nineteen digits always fit in 64 bits, so the loop below cannot overflow. A longer count is
    // refused even if it only has leading zeros.
    if (count.empty() || count.size() > 19)
        return {};
    std::uint64_t value = 0;
    for (const char c : count) {
        if (c < '0' || c > '9')
            return {};
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value <= std::numeric_limits<std::uint32_t>::max())
        return ByteSizeToText(static_cast<std::uint32_t>(value));
    // Past the 32-bit sizes: gigabytes, cut like the smaller sizes.
    constexpr std::uint64_t kGB = 1024ull * 1024ull * 1024ull;
    // Whole gigabytes and the remainder are scaled separately, because value * 100 could overflow
    // for very large counts. 5905580032 bytes are 5 GB and a remainder of 536870912, which gives
    // 500 + 50 = 550 hundredths.
    const std::uint64_t hundredths = value / kGB * 100 + value % kGB * 100 / kGB;
    // Three digits are kept and the rest is cut, not rounded: 505 hundredths read "5.05 GB", 1234
    // read "12.3 GB" and 12345 read "123 GB". The padding zero keeps 5.05 from reading 5.5.
    if (hundredths < 1000) {
        const std::uint64_t cents = hundredths % 100;
        return std::to_string(hundredths / 100) + "." + (cents < 10 ? "0" : "") + std::to_string(cents) +
               " GB";
    }
    if (hundredths < 10000)
        return std::to_string(hundredths / 100) + "." + std::to_string((hundredths / 10) % 10) + " GB";
    return std::to_string(hundredths / 100) + " GB";
}

TPropertiesFrm::TPropertiesFrm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("PropertiesFrm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    // The designed size, grown where the desktop's fonts need more: no text is clipped.
    setMinimumSize(kClientWidth, kClientHeight);

    auto* outer = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("TabControl1"));
    outer->addWidget(tabs_);
    auto* page = new QWidget(tabs_);
    tabs_->addTab(page, tr("General"));

    auto* grid = new QGridLayout(page);
    Image1 = new QLabel(page);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(41, 41);
    Edit1 = new QLineEdit(page);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    grid->addWidget(Image1, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Line(page), 1, 0, 1, 2);

    int row = 2;
    // Adds a caption and its value as the next grid row; row is captured by reference, so the
    // calls' order is the order on screen.
    auto pair = [&](const char* caption, QLabel* value) {
        grid->addWidget(new QLabel(tr(caption), page), row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    };
    Label2 = ValueLabel(page, "Label2");
    Label11 = ValueLabel(page, "Label11");
    pair("Type of file:", Label2);
    pair("Opens with:", Label11);
    grid->addWidget(Line(page), row++, 0, 1, 2);
    Label12 = ValueLabel(page, "Label12");
    Label13 = ValueLabel(page, "Label13");
    Label17 = ValueLabel(page, "Label17");
    pair("Location:", Label12);
    pair("Size:", Label13);
    pair("Size on disk:", Label17);
    grid->addWidget(Line(page), row++, 0, 1, 2);
    Label14 = ValueLabel(page, "Label14");
    Label15 = ValueLabel(page, "Label15");
    Label16 = ValueLabel(page, "Label16");
    pair("Created:", Label14);
    pair("Modified:", Label15);
    pair("Accessed:", Label16);
    grid->addWidget(Line(page), row++, 0, 1, 2);
    LabelAttributes = ValueLabel(page, "LabelAttributes");
    auto* checks = new QHBoxLayout;
    CheckReadOnly = new QCheckBox(tr("Read-only"), page);
    CheckHidden = new QCheckBox(tr("Hidden"), page);
    CheckArchive = new QCheckBox(tr("Archive"), page);
    for (QCheckBox* box : {CheckReadOnly, CheckHidden, CheckArchive}) {
        box->setEnabled(false);
        checks->addWidget(box);
    }
    checks->addStretch(1);
    grid->addWidget(new QLabel(tr("Attributes:"), page), row, 0);
    grid->addWidget(LabelAttributes, row++, 1);
    grid->addLayout(checks, row++, 1);
    // The empty row after the last one takes the spare height, which keeps the filled rows
    // together at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    // Nothing here can be changed: the window offers Close only.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    btnClose = buttons->button(QDialogButtonBox::Close);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    outer->addWidget(buttons);
    // The Close button has the reject role, so its click arrives as rejected(). Closing then frees
    // the window through WA_DeleteOnClose.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
}

void TPropertiesFrm::ShowItemProperties(const std::string& path, const std::vector<std::string>& altLines) {
    // Reads past the end give an empty text, so a short list of alt lines is harmless here.
    const auto line = [&altLines](std::size_t n) {
        return n < altLines.size() ? altLines[n] : std::string();
    };

    // Size: the metadata size of line 11, only when that line is there.
    if (altLines.size() > 11) {
        // A text that is not a plain count gives an empty result, and both size labels then keep
        // their placeholder.
        const std::string size = ItemSizeText(line(11));
        if (!size.empty()) {
            Label13->setText(QString::fromStdString(size));
            Label17->setText(QString::fromStdString(size));
        }
    }
    // The dates as they stand.
    if (altLines.size() > 8)
        Label14->setText(QString::fromStdString(line(8)));
    if (altLines.size() > 9)
        Label15->setText(QString::fromStdString(line(9)));
    if (altLines.size() > 10)
        Label16->setText(QString::fromStdString(line(10)));

    // Icon and type.
    const std::string name = NameOfPath(path);
    const std::string typeName = line(2);
    // Only the type name tells a folder from a file, compared without regard to ASCII case; with
    // no type name the item is treated as a file.
    const bool folder = AsciiLower(typeName) == kFileFolder;
    TSystemImageTable& icons = TSystemImageTable::Instance();
    const int iconIndex =
        folder ? TSystemImageTable::kFolderIndex : icons.IndexOfFileName(QString::fromStdString(name));
    Image1->setPixmap(icons.Icon(iconIndex).pixmap(32, 32));
    if (!typeName.empty()) {
        Label2->setText(QString::fromStdString(typeName));
    } else {
        // MatchExtension looks at the name only, which is needed because the file's content is not
        // on this computer.
        const QMimeType type =
            QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
        Label2->setText(type.comment());
    }

    setWindowTitle(QString::fromStdString(name) + tr(" Properties"));
    Edit1->setText(QString::fromStdString(name));
    Label12->setText(QString::fromStdString(ShortenLocation(path)));
    Label12->setToolTip(QString::fromStdString(path));
    // The program this computer opens the type with; nothing for a folder.
    if (folder)
        Label11->clear();
    else
        Label11->setText(QString::fromStdString(ShortenLocation(
            GetAssociation(ExtensionOf(name), false, static_cast<int>(TAssocKind::Executable)))));
    show();
}
