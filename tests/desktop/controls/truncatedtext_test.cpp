#include "desktop/controls/truncatedtext.h"

#include "desktop/controls/qvskintrunclabel.h"
#include "tests/desktop/desktopapp.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Every character 10 pixels wide, so the cut points are plain to see.
int TenEach(const QString& s) {
    return 10 * static_cast<int>(s.size());
}

TEST(ShortenText, KeepsTheStartOrTheEnd) {
    struct Case {
        QString Text;
        int MaxWidth;
        int EllipsisWidth; // 0: measured ("..." is 30 wide)
        bool FromStart;
        QString Expected;
    };
    const Case cases[] = {
        {"abcdef", 60, 0, false, "abc..."}, // abc plus the ellipsis fit exactly
        {"abcdef", 59, 0, false, "ab..."},
        {"abcdef", 60, 0, true, "...def"}, // the longest tail that fits
        {"abcdef", 45, 0, true, "...f"},
        {"abcdef", 31, 0, false, "..."}, // no character fits beside the ellipsis
        {"abcdef", 30, 0, false, ""},    // the ellipsis alone does not fit
        {"abcdef", 30, 0, true, ""},
        {"abcdef", 100, 0, false, "abcde..."}, // never the whole text: callers shorten only wide texts
        {"abcdef", 60, 5, false, "abcde..."},  // a given ellipsis width is used as given
        {"", 100, 0, false, ""},
        {"abc", 0, 0, false, ""},
        {"abc", -5, 0, true, ""},
    };
    for (const Case& c : cases) {
        QString result = "stale";
        ShortenText(TenEach, c.Text, c.MaxWidth, result, c.EllipsisWidth, c.FromStart);
        EXPECT_EQ(result, c.Expected) << c.Text.toStdString() << " " << c.MaxWidth << " " << c.FromStart;
    }
}

TEST(ShortenText, ATailNeverRunsPastTheWidth) {
    // The last character alone is too wide: the result is the ellipsis, not an overflowing tail.
    auto wideLast = [](const QString& s) {
        int w = 0;
        for (QChar c : s)
            w += c == 'W' ? 50 : 10;
        return w;
    };
    QString result;
    ShortenText(wideLast, "abcW", 60, result, 0, true);
    EXPECT_EQ(result, "...");
    ShortenText(wideLast, "abcW", 85, result, 0, true);
    EXPECT_EQ(result, "...W");
}

TEST(ShortenText, NeverCutsACharacterInTwo) {
    // U+1F600 takes two UTF-16 units; a cut between them would leave half a character.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = "a" + face + face + "b";
    for (int width = 31; width <= 80; ++width) {
        for (bool fromStart : {false, true}) {
            QString result;
            ShortenText(TenEach, text, width, result, 0, fromStart);
            for (qsizetype i = 0; i < result.size(); ++i) {
                if (result.at(i).isHighSurrogate()) {
                    EXPECT_TRUE(i + 1 < result.size() && result.at(i + 1).isLowSurrogate()) << width;
                }
                if (result.at(i).isLowSurrogate()) {
                    EXPECT_TRUE(i > 0 && result.at(i - 1).isHighSurrogate()) << width;
                }
            }
            EXPECT_LE(TenEach(result), width);
        }
    }
}

TEST(DrawTruncatedText, ShortensOnlyWhatDoesNotFit) {
    DesktopApp();
    QFont font("Arial");
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const QString text = "Friend with a rather long name";
    const int textWidth = metrics.horizontalAdvance(text);
    const int x = 30;

    // 5 pixels to spare beyond the 10 kept free at the right: drawn whole.
    const int roomy = x + 10 + textWidth + 5;
    EXPECT_EQ(TruncatedTextFor(metrics, text, x, roomy), text);
    EXPECT_EQ(TruncatedTextFor(metrics, text, x, x + 10 + textWidth), text);
    // One pixel short: shortened to fit.
    const QString cut = TruncatedTextFor(metrics, text, x, x + 10 + textWidth - 1);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), textWidth - 1);
    EXPECT_TRUE(text.startsWith(cut.chopped(3)));

    // Drawing puts ink only from x on, and only up to the right edge less the margin.
    QImage image(400, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        DrawTruncatedText(painter, text, x, QRect(0, 0, 150, 30), 5);
    }
    int firstInk = -1, lastInk = -1;
    for (int px = 0; px < image.width(); ++px)
        for (int py = 0; py < image.height(); ++py)
            if (qGray(image.pixel(px, py)) < 128) {
                if (firstInk < 0)
                    firstInk = px;
                lastInk = px;
            }
    EXPECT_GE(firstInk, x);
    EXPECT_LT(lastInk, 150 - 10);
}

TEST(DrawTruncatedText, AmpersandsAreDrawnAsTheyAre) {
    DesktopApp();
    QFont font("Arial");
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    EXPECT_EQ(TruncatedTextFor(metrics, "Tom & Jerry", 0, 1000), "Tom & Jerry");
    // The drawn width is that of the text with its ampersand, not of an accelerator caption.
    auto inkWidth = [&](const QString& s) {
        QImage image(300, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        DrawTruncatedText(painter, s, 0, QRect(0, 0, 300, 30), 0);
        painter.end();
        int last = -1;
        for (int px = 0; px < image.width(); ++px)
            for (int py = 0; py < image.height(); ++py)
                if (qGray(image.pixel(px, py)) < 128)
                    last = px;
        return last;
    };
    EXPECT_GT(inkWidth("A&&B"), inkWidth("A&B"));
}

TEST(SkinTruncLabel, ShortensOnlyWithAutoTruncate) {
    DesktopApp();
    TQVSkinTruncLabel label;
    label.setObjectName("labelScreenName");
    EXPECT_FALSE(label.AutoTruncate());
    EXPECT_FALSE(label.UseSkinFont());
    label.setText("A screen name much too long for its label");
    label.resize(100, 20);
    // Off: the label draws as any label does, the whole caption.
    EXPECT_EQ(label.ShownText(), label.text());
    label.SetAutoTruncate(true);
    const QString shown = label.ShownText();
    EXPECT_TRUE(shown.endsWith("...")) << shown.toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 100 - 10);
    // Both ways of drawing (and the disabled one) paint without trouble.
    EXPECT_FALSE(label.grab().isNull());
    label.setEnabled(false);
    EXPECT_FALSE(label.grab().isNull());
    label.SetAutoTruncate(false);
    EXPECT_FALSE(label.grab().isNull());
}

} // namespace
