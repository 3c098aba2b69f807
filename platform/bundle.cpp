// SPDX-License-Identifier: GPL-3.0-or-later
#define ODR_LOG_MODULE "platform"
#include "odr_log.h"
#include "bundle.h"

#include <QDir>
#include <QFileInfo>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>
#include <QXmlStreamReader>

#include <mutex>
#include <optional>

#ifndef ODR_VERSION_STRING
#define ODR_VERSION_STRING "0.0"
#endif

// Resources live in the static library; make sure they are registered even when
// the linker would otherwise drop the initializer.
static void odr_platform_init_resources() { Q_INIT_RESOURCE(odr_bundle); }

namespace platform {
namespace {

// The trailing slash matters because bundle_resource_path() joins by plain concatenation:
// "strings/ko.strings" becomes ":/odrview/strings/ko.strings".
const QString kRoot = QStringLiteral(":/odrview/");

// Shared by the text and locale functions below, which take the mutex before touching it. While
// loaded is false, language and both tables may be stale; load_locked() rebuilds them on the next
// lookup.
struct StringsState {
    std::mutex mutex;
    bool loaded = false;
    QString locale_override;  // empty: QLocale::system()
    QString language;         // "ko" / "en"
    std::map<QString, QString> table;     // current language
    std::map<QString, QString> fallback;  // English
};

StringsState& strings_state() {
    static StringsState s;
    return s;
}

std::optional<QString>& short_version_override() {
    static std::optional<QString> v;
    return v;
}

// Q_INIT_RESOURCE cannot be used inside a namespace, hence the file-scope helper called here. Must
// run before a bundled path is opened.
void ensure_resources() {
    static std::once_flag once;
    std::call_once(once, [] { odr_platform_init_resources(); });
}

// Takes the state instead of locking: callers already hold the mutex, and std::mutex cannot be
// locked twice by one thread.
QString current_locale_name(const StringsState& s) {
    return s.locale_override.isEmpty() ? QLocale::system().name() : s.locale_override;
}

// A missing file yields empty bytes and so an empty table, which leaves lookups to the fallback or
// the empty text.
std::map<QString, QString> load_table(const QString& language) {
    QByteArray bytes = bundle_resource(QStringLiteral("strings/%1.strings").arg(language));
    return parse_strings(QString::fromUtf8(bytes));
}

// Called with the mutex held.
void load_locked(StringsState& s) {
    if (s.loaded) return;
    QString name = current_locale_name(s);
    // Only the prefix decides: "ko" and "ko_KR" give "ko", while "en_US", "C" and "fr_FR" give
    // "en".
    s.language = name.startsWith(QLatin1String("ko")) ? QStringLiteral("ko") : QStringLiteral("en");
    s.fallback = load_table(QStringLiteral("en"));
    // English reuses the table just parsed instead of reading the same file twice.
    s.table = s.language == QLatin1String("en") ? s.fallback : load_table(s.language);
    s.loaded = true;
}

// Stays false until bundle_install_qt_translations() is called, so a program that only switches
// locale leaves Qt's translators alone.
bool& qt_translations_wanted() {
    static bool wanted = false;
    return wanted;
}

// Qt's own texts (file choosers, standard buttons, context menus) in the
// language of ours: Qt's qtbase catalogue of that language, from Qt's
// translations folder (Debian: qt6-translations-l10n). Main thread.
void apply_qt_translations() {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or off its thread, nothing changes: the translator is a child of the
    // application and has to be handled on its thread.
    if (!app || QThread::currentThread() != app->thread()) return;
    // QPointer turns null when the translator is deleted, whether below or by its parent
    // application, so the old address is not used again.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    // Takes the strings mutex, so callers of this function must not hold it.
    const QString language = bundle_language();
    if (language == QLatin1String("en")) return;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_") + language, folder)) {
        ODR_PLOG("Qt's own texts stay in English: no qtbase_%s in %s", language.toUtf8().constData(),
                 folder.toUtf8().constData());
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

// Read a quoted text starting at text[i] == '"'; returns the index after the
// closing quote, or -1 when the text is not terminated.
qsizetype read_quoted(const QString& text, qsizetype i, QString* out) {
    out->clear();
    // The increment first steps over the opening quote. For the six characters "a\"b" with the
    // outer quotes counted, the quote at index 3 is taken as text, the one at index 5 closes, and
    // 6 is returned with a"b in out.
    for (++i; i < text.size(); ++i) {
        QChar c = text[i];
        if (c == QLatin1Char('"')) return i + 1;
        // A backslash that is the last character has nothing to escape; it is kept as text and the
        // loop then ends unterminated.
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            QChar n = text[++i];
            if (n == QLatin1Char('n')) out->append(QLatin1Char('\n'));
            else if (n == QLatin1Char('t')) out->append(QLatin1Char('\t'));
            else out->append(n);  // \" \\ and anything else taken literally
            continue;
        }
        out->append(c);
    }
    return -1;
}

// Declared ahead because dictionaries and values parse each other recursively.
QVariant parse_value(QXmlStreamReader& xml, QString* error);

// Expects the reader on the dict start tag and leaves it on the matching end tag. Broken XML also
// ends the loop, with a partial map; parse_plist() catches that through hasError().
QVariant parse_dict(QXmlStreamReader& xml, QString* error) {
    QVariantMap map;
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("key")) {
            if (error) *error = QStringLiteral("expected key, got %1").arg(xml.name().toString());
            return {};
        }
        // Reading the text moves past the key's end tag, so the next start element is its value.
        // Reaching the end of the dict instead means the value is missing.
        QString key = xml.readElementText();
        if (!xml.readNextStartElement()) {
            if (error) *error = QStringLiteral("key %1 has no value").arg(key);
            return {};
        }
        QVariant v = parse_value(xml, error);
        // An invalid QVariant is the failure mark; passing it up unchanged keeps the error text
        // set at the deepest level. An empty dict is still valid.
        if (!v.isValid()) return {};
        // When a key is repeated, the later value replaces the earlier one.
        map.insert(key, v);
    }
    return map;
}

QVariant parse_value(QXmlStreamReader& xml, QString* error) {
    const QString name = xml.name().toString();
    if (name == QLatin1String("dict")) return parse_dict(xml, error);
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            QVariant v = parse_value(xml, error);
            if (!v.isValid()) return {};
            list.append(v);
        }
        return list;
    }
    if (name == QLatin1String("string") || name == QLatin1String("date")) return xml.readElementText();
    if (name == QLatin1String("integer")) {
        bool ok = false;
        // Base 10 only: "0x10", empty text and numbers beyond 64 bits fail here.
        qlonglong v = xml.readElementText().trimmed().toLongLong(&ok);
        if (!ok) {
            if (error) *error = QStringLiteral("bad integer");
            return {};
        }
        return v;
    }
    if (name == QLatin1String("real")) {
        bool ok = false;
        double v = xml.readElementText().trimmed().toDouble(&ok);
        if (!ok) {
            if (error) *error = QStringLiteral("bad real");
            return {};
        }
        return v;
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        bool v = name == QLatin1String("true");
        // The end tag must be consumed, as readElementText() does for the other scalars; otherwise
        // the enclosing loop would take it for its own end and drop the remaining entries.
        xml.skipCurrentElement();
        return v;
    }
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().toLatin1());
    if (error) *error = QStringLiteral("unknown element %1").arg(name);
    return {};
}

}  // namespace

std::map<QString, QString> parse_strings(const QString& text) {
    std::map<QString, QString> table;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Trimming also removes the carriage return left by splitting a CRLF file at the line
        // feed.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        qsizetype eq = line.indexOf(QLatin1Char('='));
        // Covers both no equals sign (-1) and nothing before it (0). The first one splits the
        // line, so a value may contain more of them but a key may not.
        if (eq <= 0) continue;
        QString key = line.left(eq).trimmed();
        // Quotes around a key are optional. The size check keeps a lone quote from counting as
        // both the opening and the closing one.
        if (key.startsWith(QLatin1Char('"')) && key.endsWith(QLatin1Char('"')) && key.size() >= 2)
            key = key.mid(1, key.size() - 2);
        if (key.isEmpty()) continue;
        qsizetype q = eq + 1;
        while (q < line.size() && line[q].isSpace()) ++q;
        if (q >= line.size() || line[q] != QLatin1Char('"')) continue;
        QString value;
        qsizetype end = read_quoted(line, q, &value);
        if (end < 0) continue;
        QString rest = line.mid(end).trimmed();
        // Anything but a single semicolon after the closing quote rejects the whole line, a
        // trailing comment included.
        if (!rest.isEmpty() && rest != QLatin1String(";")) continue;
        // The last line for a key wins.
        table[key] = value;
    }
    return table;
}

QString localized(const QString& key) {
    StringsState& s = strings_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    load_locked(s);
    auto it = s.table.find(key);
    // A key present with an empty text counts as found and does not fall back to English.
    if (it != s.table.end()) return it->second;
    it = s.fallback.find(key);
    if (it != s.fallback.end()) return it->second;
    return QString();
}

QString localized(const char* key) {
    return key ? localized(QString::fromUtf8(key)) : QString();
}

std::string localized_utf8(const char* key) { return localized(key).toStdString(); }

// The inner block releases the mutex before the Qt texts are refreshed: apply_qt_translations()
// calls bundle_language(), which locks it again and would deadlock.
void bundle_set_locale(const QString& locale) {
    {
        StringsState& s = strings_state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.locale_override = locale;
        // Nothing is parsed here; the next lookup reloads both tables.
        s.loaded = false;
    }
    if (qt_translations_wanted()) apply_qt_translations();
}

void bundle_install_qt_translations() {
    // Set before applying, so that later locale changes refresh Qt's texts too.
    qt_translations_wanted() = true;
    apply_qt_translations();
}

// Reads the name without loading any table.
QString bundle_locale_identifier() {
    StringsState& s = strings_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return current_locale_name(s);
}

QString bundle_language() {
    StringsState& s = strings_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    load_locked(s);
    return s.language;
}

QVariant parse_plist(const QByteArray& xml_bytes, QString* error) {
    QXmlStreamReader xml(xml_bytes);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) {
        if (error) *error = QStringLiteral("not a property list");
        return {};
    }
    // Steps from the plist element to its first child, the only value read.
    if (!xml.readNextStartElement()) {
        if (error) *error = QStringLiteral("empty property list");
        return {};
    }
    QVariant v = parse_value(xml, error);
    // Checked after parsing because readNextStartElement() returns false both at a normal end and
    // on broken XML, so a truncated dict would otherwise pass as complete.
    if (xml.hasError()) {
        if (error) *error = xml.errorString();
        return {};
    }
    return v;
}

// Parsed on the first call only; after a failure the empty map stays for the rest of the process.
QVariantMap bundle_property_list() {
    static std::once_flag once;
    static QVariantMap cached;
    std::call_once(once, [] {
        QString error;
        QVariant v = parse_plist(bundle_resource(QStringLiteral("Property List.plist")), &error);
        if (v.typeId() == QMetaType::QVariantMap) cached = v.toMap();
        else ODR_PLOG("odrview: property list unreadable: %s", qPrintable(error));
    });
    return cached;
}

QString bundle_short_version() {
    const auto& o = short_version_override();
    // Tests for presence, not content: an override with empty text is returned as it is.
    if (o) return *o;
    return QStringLiteral(ODR_VERSION_STRING);
}

void bundle_set_short_version_for_test(const QString& version) {
    // Null and empty differ here: QString() drops the override, while QString("") is stored as
    // one.
    if (version.isNull()) short_version_override().reset();
    else short_version_override() = version;
}

// Answers from fixed keys; the property list is not consulted.
QString bundle_info_value(const QString& key) {
    if (key == QLatin1String("CFBundleShortVersionString")) return bundle_short_version();
    if (key == QLatin1String("CFBundleName")) return QStringLiteral("odrview");
    return QString();
}

QString bundle_path() { return QCoreApplication::applicationDirPath(); }

QString bundle_data_dir()
{
    const QString beside = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/odrview");
    // Looked up on each call. A program in /opt/app/bin gives /opt/app/share/odrview once
    // cleanPath() has folded the "..".
    if (QFileInfo(beside).isDir())
        return QDir::cleanPath(beside);
    return QStringLiteral(ODR_BUILD_DATA_DIR);
}

QString bundle_data_file(const QString& relative)
{
    const QString path = QDir(bundle_data_dir()).absoluteFilePath(relative);
    return QFileInfo::exists(path) ? path : QString();
}

QString bundle_resource_path(const QString& relative) { return kRoot + relative; }

QByteArray bundle_resource(const QString& relative) {
    ensure_resources();
    QFile f(bundle_resource_path(relative));
    // A missing file and an empty one look the same to the caller.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QPixmap bundle_image(const QString& name) {
    // Needed here as well because QPixmap opens the path itself, without going through
    // bundle_resource().
    ensure_resources();
    return QPixmap(bundle_resource_path(QStringLiteral("images/") + name));
}

}  // namespace platform
