// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher entry and MIME type that route .odr files to the viewer.
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

// Reads the launcher entry and the MIME definition from the source tree and checks that they
// agree: the type the launcher claims must be the one the definition ties to *.odr. The launcher
// is searched line by line with a regular expression, the definition is walked as XML.
TEST(DesktopFiles, LauncherPassesTheFileAndClaimsTheRecordingType) {
    QFile f(QStringLiteral(ODR_SOURCE_ROOT "/resources/odrview.desktop"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]")));
    auto value = [&](const char* key) {
        // With MultilineOption, ^ and $ match at each line, so a key is found only at the start of
        // one.
        auto m = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(QLatin1String(key)),
                                    QRegularExpression::MultilineOption).match(text);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    EXPECT_EQ(value("Type"), QStringLiteral("Application"));
    EXPECT_EQ(value("Exec"), QStringLiteral("odrview %f"));
    EXPECT_TRUE(value("MimeType").split(';').contains(QStringLiteral("application/x-odr-recording")));

    QFile m(QStringLiteral(ODR_SOURCE_ROOT "/resources/odrview-mime.xml"));
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&m);
    QString type;
    QStringList globs;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("mime-type")) type = xml.attributes().value("type").toString();
        if (xml.name() == QLatin1String("glob")) globs << xml.attributes().value("pattern").toString();
    }
    // atEnd is also true after a parse error, so the loop alone cannot tell a complete file from a
    // broken one.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(type, QStringLiteral("application/x-odr-recording"));
    EXPECT_TRUE(globs.contains(QStringLiteral("*.odr")));
}
