// SPDX-License-Identifier: GPL-3.0-or-later
// The application's bundled resources: localized texts, the property list, the
// version, images and other files compiled into the binary (Qt resources under
// ":/odrview/").
//
//   QString t = platform::localized("BUTTON_OK");          // "" when the key is unknown
//   QVariantMap plist = platform::bundle_property_list();   // "Property List.plist"
//   QVariantList fps = plist.value("FPS_NORMAL1").toList(); // numbers (int / double)
//   QString v = platform::bundle_info_value("CFBundleShortVersionString");  // "1.0"
//   QPixmap play = platform::bundle_image("player_play.png");  // also "odrview.png", the app icon
//
// Texts come from resources/strings/<lang>.strings ("KEY = "text"" lines). The
// language is taken from QLocale::system() the first time a text is asked for
// ("ko..." -> Korean, anything else -> English); bundle_set_locale() overrides it
// (tests, or a locale chosen elsewhere). A key missing from the current language
// falls back to English, then to the empty text.
//
// bundle_locale_identifier() is the locale identifier ("ko_KR" form for the
// system locale, the override as given otherwise), used to choose between the
// GMT_KO and GMT_EN title lists.
#pragma once

#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <string>

namespace platform {

QString localized(const char* key);
QString localized(const QString& key);
// UTF-8 copy for C-style callers ("%s").
std::string localized_utf8(const char* key);

// locale: a QLocale name such as "ko_KR", "en_US", "ko", "C". Empty: back to
// QLocale::system().
void bundle_set_locale(const QString& locale);
QString bundle_locale_identifier();  // "ko_KR", "en_US", ...
// Qt's own texts (file choosers, standard buttons) follow the language of
// ours from now on, bundle_set_locale() included: Qt's "qtbase_<lang>"
// catalogue from QLibraryInfo's translations folder is installed on the
// application (none for English). Main thread, once a QCoreApplication exists.
void bundle_install_qt_translations();
QString bundle_language();           // "ko" or "en": the strings table in use

// Parse the text of a .strings file: KEY = "text" per line, optional ';' at the
// end, '#' or '//' comment lines, escapes \" \\ \n \t. Malformed lines are skipped.
std::map<QString, QString> parse_strings(const QString& text);

// The bundle's property list as a dictionary (empty when missing or malformed).
QVariantMap bundle_property_list();
// Parse an XML property list (dict, array, string, integer, real, true, false,
// date as text, data as bytes). Returns an invalid QVariant when malformed.
QVariant parse_plist(const QByteArray& xml, QString* error = nullptr);

// Information dictionary: "CFBundleShortVersionString" (the project version,
// e.g. "1.0"), "CFBundleName" ("odrview"); empty for any other key.
QString bundle_info_value(const QString& key);
QString bundle_short_version();
// Tests: replace the short version (an empty text makes it "missing"); pass a
// null QString to restore the built-in one.
void bundle_set_short_version_for_test(const QString& version);

// Folder the program runs from (for the start-up log line).
QString bundle_path();

// Raw bytes of a bundled file by name relative to the bundle root, e.g.
// "Property List.plist", "images/player_play.png". Empty when missing.
QByteArray bundle_resource(const QString& relative);
// Qt resource path of a bundled file (":/odrview/..."), usable with QFile / QUrl("qrc:...").
QString bundle_resource_path(const QString& relative);

// Folder of the data files the program loads from disk rather than from the
// binary (the map page and its script library): "<program folder>/../share/odrview"
// when that exists (the installed layout, and the build tree's "app/" beside its
// "share/odrview"), else the build tree's own "share/odrview". Never the source tree.
QString bundle_data_dir();
// Path of one such file ("GoogleMap.html"); empty when it does not exist.
QString bundle_data_file(const QString& relative);

// An image by file name ("player_play.png"); a null pixmap when missing.
// Needs a QGuiApplication.
QPixmap bundle_image(const QString& name);

}  // namespace platform
