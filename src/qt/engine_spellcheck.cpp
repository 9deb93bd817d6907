#include "qt/engine_spellcheck.h"

#include "ports/log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

namespace quillmere::platform {
namespace {

// The engine's list of the user's words, in its profile folder: one word a line, then a
// checksum of those lines, which the engine checks when the line is there.
constexpr char kWordsFile[] = "Custom Dictionary.txt";
constexpr char kChecksumPrefix[] = "checksum_v1 = ";
// The engine ignores longer words.
constexpr size_t kMaxWordBytes = 99;

std::set<std::string> read_words(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    auto text = file.readAll();
    if (const auto at = text.lastIndexOf(kChecksumPrefix); at >= 0)
        text.truncate(at);
    std::set<std::string> words;
    for (const auto& line : text.split('\n'))
        if (const auto word = line.trimmed(); !word.isEmpty())
            words.insert(word.toStdString());
    return words;
}

QByteArray words_file(const std::set<std::string>& words)
{
    QByteArray text;
    for (const auto& word : words)
        text += QByteArray::fromStdString(word) + '\n';
    return text + kChecksumPrefix + QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

bool in_web_view(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (qobject_cast<QWebEngineView*>(widget))
            return true;
    return false;
}

} // namespace

QString prepare_dictionaries()
{
    if (qEnvironmentVariableIsSet(kDictionariesVariable))
        return qEnvironmentVariable(kDictionariesVariable);
    const QDir program(QCoreApplication::applicationDirPath());
    const QStringList candidates{program.filePath(QStringLiteral("qtwebengine_dictionaries")),
        program.filePath(QStringLiteral(QUILLMERE_INSTALLED_DICTIONARIES)),
        QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/qtwebengine_dictionaries")};
    for (const auto& candidate : candidates) {
        if (!QFileInfo(candidate).isDir())
            continue;
        const auto folder = QDir::cleanPath(candidate);
        qputenv(kDictionariesVariable, QFile::encodeName(folder));
        return folder;
    }
    return {};
}

QtSpellcheck::QtSpellcheck(QWebEngineProfile& profile, QString dictionaries)
    : m_profile(profile), m_dictionaries(std::move(dictionaries))
{
}

bool QtSpellcheck::has_dictionary(const std::string& code)
{
    const auto file = QString::fromStdString(code) + QStringLiteral(".bdic");
    return !m_dictionaries.isEmpty() && QFileInfo::exists(m_dictionaries + QLatin1Char('/') + file);
}

void QtSpellcheck::set_languages(const std::vector<std::string>& codes)
{
    QStringList languages;
    for (const auto& code : codes)
        languages.push_back(QString::fromStdString(code));
    m_profile.setSpellCheckLanguages(languages);
    m_profile.setSpellCheckEnabled(!languages.isEmpty());
}

std::optional<std::string> add_to_word_list(const QString& profile_folder, const std::string& word)
{
    if (word.empty() || word.size() > kMaxWordBytes
        || std::any_of(word.begin(), word.end(), [](unsigned char c) { return c <= ' '; }))
        return "not a word the spelling check keeps";
    if (profile_folder.isEmpty() || !QDir().mkpath(profile_folder))
        return "the profile has no folder";
    const auto path = profile_folder + QLatin1Char('/') + QLatin1String(kWordsFile);
    auto words = read_words(path);
    words.insert(word);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(words_file(words)) < 0 || !file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

std::optional<std::string> QtSpellcheck::add_word(const std::string& word)
{
    auto error = add_to_word_list(m_profile.persistentStoragePath(), word);
    if (!error)
        m_added.insert(word);
    return error;
}

void QtSpellcheck::drop_added_word(ContextInfo& info) const
{
    if (m_added.count(info.misspelled_word)) {
        info.misspelled_word.clear();
        info.suggestions.clear();
    }
}

void QtSpellcheck::on_first_edit(std::function<void()> on_focus)
{
    m_onFirstEdit = std::move(on_focus);
    // A page's text field is no widget: the view's focus proxy answers the input method's
    // "enabled" query for whatever has the caret inside the page. The query is asked again
    // when a view gets the focus, and when the caret's rectangle moves, which it does when
    // the page moves the focus into a field (a click, Tab or the page's own focus()).
    m_focusWatch = connect(qApp, &QGuiApplication::focusObjectChanged, this, &QtSpellcheck::check_focus);
    m_caretWatch = connect(
        QGuiApplication::inputMethod(), &QInputMethod::cursorRectangleChanged, this, &QtSpellcheck::check_focus);
}

void QtSpellcheck::check_focus()
{
    auto* focus = QGuiApplication::focusObject();
    if (!m_onFirstEdit || !focus || !in_web_view(QApplication::focusWidget()))
        return;
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    if (!query.value(Qt::ImEnabled).toBool())
        return;
    disconnect(m_focusWatch);
    disconnect(m_caretWatch);
    std::exchange(m_onFirstEdit, nullptr)();
}

} // namespace quillmere::platform
