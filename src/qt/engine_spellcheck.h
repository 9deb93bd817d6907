#pragma once
// The engine's spelling check: where its dictionaries are, which languages it checks, the
// user's own words, and the first text field to get the focus.

#include "ports/context_menu.h"
#include "ports/spellcheck.h"

#include <QObject>
#include <QString>

#include <set>

class QWebEngineProfile;

namespace quillmere::platform {

inline constexpr char kDictionariesVariable[] = "QTWEBENGINE_DICTIONARIES_PATH";

// Points the engine at the shell's dictionaries unless the user set QTWEBENGINE_DICTIONARIES_PATH:
// beside the executable in a build, the installed folder otherwise. Must run before the first
// profile is made, as the engine reads the variable once. Returns the folder the engine reads,
// empty when there is none.
QString prepare_dictionaries();

// Adds `word` to the engine's list of the user's words in `profile_folder`, keeping the words
// already there; the error text when it is no word the engine keeps or cannot be written.
std::optional<std::string> add_to_word_list(const QString& profile_folder, const std::string& word);

class QtSpellcheck final : public QObject, public Spellcheck {
    Q_OBJECT
public:
    // `dictionaries`: the folder prepare_dictionaries() returned.
    QtSpellcheck(QWebEngineProfile& profile, QString dictionaries);

    [[nodiscard]] bool has_dictionary(const std::string& code) override;
    void set_languages(const std::vector<std::string>& codes) override;
    std::optional<std::string> add_word(const std::string& word) override;
    void on_first_edit(std::function<void()> on_focus) override;

    // The engine reads the user's words once, when its check starts: a word added since still
    // comes flagged, and is taken out of `info` here.
    void drop_added_word(ContextInfo& info) const;

private:
    void check_focus();

    QWebEngineProfile& m_profile;
    QString m_dictionaries;
    std::set<std::string> m_added;
    std::function<void()> m_onFirstEdit;
    QMetaObject::Connection m_focusWatch;
    QMetaObject::Connection m_caretWatch;
};

} // namespace quillmere::platform
